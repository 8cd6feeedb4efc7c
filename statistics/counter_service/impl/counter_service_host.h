// Statistics::CounterServiceHost: the counter service at work, created by
// the component's Start and deleted by its Stop.
//
//   auto host = std::make_unique<Statistics::CounterServiceHost>(machine, &registry, factory);
//   host->IncrementCounters({"jobs.started"}, 1);   // returns at once
//   host.reset();                                    // waits for the writes
//
// Creating it registers the counters object of the machine in the host's
// object registry, unless it is there already (the registry's report that
// it exists completes as success). Each IncrementCounters or SetCounters
// call then becomes one patch of that object (counters_patch.h), written by
// a Dml::Actions::Update on the host object's job pool,
// "CounterServiceJobPool". The calls return once the write has started.
// Updates made before the registration has completed are held, in call
// order, and started when it completes (whatever its result), so that no
// update reaches the registry before the object it patches; the caller
// never waits for that.
//
// Failures never reach the caller. A failed registration is traced at
// level 4 as 0x024F0002 (message 43184), a failed update as 0x024F0003
// (message 43188 naming the counters), each with the failure as its cause;
// cancellation-like failures are dropped. A call that cannot even start its
// write (a counter name the patch cannot hold, memory running out) is traced
// the same way as a failed update and writes nothing. IncrementCounters with
// delta 0 does nothing.
//
// Destruction waits for the registration and the start of the updates held
// for it, then shuts the job pool down softly: no new writes, and it waits
// until every running write has completed; last, the cache of update blocks
// waits until the threads that completed the last writes have let go of
// them.
//
// Memory: each update is one block (its patch's owner, its handler, its
// binding and the pool's execution record), taken from the host object's
// cache of recycled blocks (Async::BlockCache), so that a warm host object
// allocates nothing of its own per call; the patch itself comes from the
// host's unit factory.
//
// Thread safety: IncrementCounters and SetCounters may be called from any
// number of threads at once; each call builds its own units and action and
// reads only the registry, the factory and the shared read-only key. The
// destructor must not run while a call is in progress.
#ifndef STATISTICS_COUNTER_SERVICE_IMPL_COUNTER_SERVICE_HOST_H_
#define STATISTICS_COUNTER_SERVICE_IMPL_COUNTER_SERVICE_HOST_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "common/async/block_cache.h"
#include "common/async/job_pool.h"
#include "common/error.h"
#include "common/guid.h"
#include "common/line_tag.h"
#include "common/por/unit.h"
#include "common/por/unit_factory.h"
#include "common/por/unit_fwd.h"
#include "common/por/unit_holder.h"
#include "dml/object_registry.h"
#include "statistics/counter_service/counter_service.h"

namespace Statistics {

inline constexpr uint32_t kCountersRegistrationFailedCode = 0x024F0002;
inline constexpr uint32_t kCountersUpdateFailedCode = 0x024F0003;

class CounterServiceHost final : public CounterService {
 public:
  // Starts the registration of the counters object of `machine`. Neither
  // `registry` nor `unitFactory` is owned; both must outlive this object.
  // Throws Common::Error (or std::bad_alloc) when the units cannot be built
  // or the job cannot be started; nothing is left then.
  CounterServiceHost(const Common::Guid& machine, Dml::ObjectRegistry* registry,
                     Por::Construction::UnitFactory* unitFactory);
  ~CounterServiceHost() override;

  void IncrementCounters(const CounterIdentifiers& names, int64_t delta) override;
  void SetCounters(const CounterIdentifiers& names, uint64_t value) override;

 private:
  // Shuts the pool down when the constructor fails after making it.
  class PoolGuard {
   public:
    explicit PoolGuard(Async::JobPool& pool) noexcept : pool_(pool) {}
    ~PoolGuard();
    void Release() noexcept { armed_ = false; }

   private:
    Async::JobPool& pool_;
    bool armed_ = true;
  };

  class UpdateRecord;
  class RegistrationHandler;

  // Starts the update that applies `patch`, or holds it while the
  // registration has not completed; throws when it cannot.
  void UpdateCounters(Por::UnitPtr patch);
  // Starts the update of `record`; throws when it cannot start.
  void StartUpdate(std::shared_ptr<UpdateRecord> record);
  // Called once, when the registration has completed: starts the held
  // updates in the order they were held (tracing those that cannot start),
  // then lets calls start theirs themselves.
  void ReleaseHeld() noexcept;

  Dml::ObjectRegistry* const registry;
  Por::Construction::UnitFactory* const unitFactory;
  // The blocks of the updates, recycled. Made before the pool and destroyed
  // after it: the pool's records live in the blocks, and the destructor
  // waits until the last of them has come back.
  Async::BlockCache recordCache;
  Async::JobPool jobPool;
  PoolGuard poolGuard;
  std::shared_ptr<const Por::View::Unit> key;
  // A holder of the key that owns nothing, copied into every update: the
  // key outlives the jobs, so no call touches its reference count.
  std::optional<Por::View::SafeUnitHolder> keyView;

  // Set once the registration has completed and the held updates have
  // started; read by every call, written once.
  std::atomic<bool> registered{false};
  // Guards the held updates (a list linked through the records, oldest
  // first) and the change of `registered`.
  std::mutex heldLock;
  std::condition_variable released;
  std::shared_ptr<UpdateRecord> heldFirst;
  UpdateRecord* heldLast = nullptr;
};

// The wrapping of a failed registration: 0x024F0002, message 43184, `tag`,
// `failure` as its cause.
Common::Error DecorateInitError(const Common::LineTag& tag, const Common::Error& failure);

// The wrapping of a failed update of `names`: 0x024F0003, message 43188
// with the names list text, `tag`, `failure` as its cause. When memory for
// the message runs out, the error has the code and the cause and no message.
Common::Error DecorateUpdateError(const Common::LineTag& tag, const CounterIdentifiers& names,
                                  const Common::Error& failure) noexcept;

}  // namespace Statistics

#endif  // STATISTICS_COUNTER_SERVICE_IMPL_COUNTER_SERVICE_HOST_H_
