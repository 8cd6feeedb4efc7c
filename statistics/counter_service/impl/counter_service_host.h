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
// "CounterServiceJobPool". The calls return at once, without waiting for
// the write: it has been started, held or merged into the pending change
// set (below).
//
// Every registry call is made on a thread that called into this object (a
// counter call, the constructor, the destructor), never from inside a
// completion the registry runs; a completion only does a bounded amount of
// bookkeeping, however many calls are made meanwhile.
//
// Held updates. Updates made before the registration has completed are
// held, in call order, so that no update reaches the registry before the
// object it patches. The registration's completion only marks them due: the
// next call, on whichever thread, takes the whole batch (one taker) and
// starts it before its own update; the destructor starts whatever is still
// held. A call made while another call is starting such a batch queues
// behind it the same way, and goes out with the next call. A host that
// makes no further call sees the held updates when it deletes the object
// (the component's Stop).
//
// Bounded writes. At most `maxWritesInFlight` updates are in flight (held,
// or started and not completed) at once. A call that finds that many merges
// its change into one pending change set (pending_counter_changes.h)
// instead of starting a write; the next call that finds room sends the
// whole set as one patch, after the writes before it and before its own
// change, and the destructor sends what is left. Completions never send anything. Below the bound each
// call is one patch. Memory thus stays bounded by the bound and the number
// of distinct counters, whatever the number of calls. A bound of
// kNoWriteBound lets every call start its write (no merging).
//
// Failures never reach the caller. A failed registration is traced at
// level 4 as 0x024F0002 (message 43184), a failed update as 0x024F0003
// (message 43188 naming the counters of its patch), each with the failure as
// its cause; cancellation-like failures are dropped. A call that cannot even
// start or merge its write (a counter name the patch cannot hold, memory
// running out) is traced the same way as a failed update and writes
// nothing. IncrementCounters with delta 0 does nothing.
//
// Destruction waits for the registration (telling the host's
// synchronization storage first, NotifyWait), starts the held updates and
// sends the pending set, then shuts the job pool down softly: no new
// writes, and it waits until every running write has completed; last, the
// cache of update blocks waits until the threads that completed the last
// writes have let go of them.
//
// Memory: each update is one block (its patch's owner, its handler, its
// binding and the pool's execution record), taken from the host object's
// cache of recycled blocks (Async::BlockCache), so that a warm host object
// allocates nothing of its own per call; the patch itself comes from the
// host's unit factory.
//
// Thread safety: IncrementCounters and SetCounters may be called from any
// number of threads at once. Below the bound a call takes no lock: it takes
// a write slot from its thread's stock (a shared count only once per few
// calls) and builds its own units and action. Holding, merging and sending take a short lock of the
// object's, never held while the registry or the unit factory is called. The destructor must not
// run while a call is in progress.
#ifndef STATISTICS_COUNTER_SERVICE_IMPL_COUNTER_SERVICE_HOST_H_
#define STATISTICS_COUNTER_SERVICE_IMPL_COUNTER_SERVICE_HOST_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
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
#include "common/unix/event_unix.h"
#include "common/unix/mutex_unix.h"
#include "common/unix/thread_slot.h"
#include "dml/object_registry.h"
#include "statistics/counter_service/counter_service.h"
#include "statistics/counter_service/impl/pending_counter_changes.h"

namespace Statistics {

inline constexpr uint32_t kCountersRegistrationFailedCode = 0x024F0002;
inline constexpr uint32_t kCountersUpdateFailedCode = 0x024F0003;

// The bound on the updates a host object has in flight unless the host sets
// another: large enough that a registry that keeps up never meets it, small
// enough that the writes it allows take about 10 MiB (a write in flight,
// the add-on's and the registry's parts together, takes about 2 KiB with
// one counter name, 2.5 KiB with three).
inline constexpr uint64_t kDefaultMaxWritesInFlight = 4096;
// No bound: every call starts its own write, however many are in flight.
inline constexpr uint64_t kNoWriteBound = 0;

class CounterServiceHost final : public CounterService {
 public:
  // Starts the registration of the counters object of `machine`. Neither
  // `registry` nor `unitFactory` is owned; both must outlive this object.
  // `maxWritesInFlight`: the bound on the updates in flight (see above),
  // kNoWriteBound for none. Throws Common::Error (or std::bad_alloc) when
  // the units cannot be built or the job cannot be started; nothing is left
  // then.
  CounterServiceHost(const Common::Guid& machine, Dml::ObjectRegistry* registry,
                     Por::Construction::UnitFactory* unitFactory,
                     uint64_t maxWritesInFlight = kDefaultMaxWritesInFlight);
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
  class UpdateHandler;
  class RegistrationHandler;
  // What one taker starts: the held updates, in call order, then the
  // pending set when `merged` is set (a write slot is reserved for it).
  struct Batch {
    std::shared_ptr<UpdateRecord> held;
    PendingCounterChanges changes;
    bool merged = false;
    size_t stock = 0;  // the taker's slot stock
  };

  // One counter call: a delta (not 0) or, with `isSet`, a value; `stock`
  // is the calling thread's slot stock.
  struct Call {
    const CounterIdentifiers& names;
    bool isSet;
    uint64_t value;
    int64_t delta;
    size_t stock;
  };

  // Starts, holds or merges the update of `call`; traces what keeps it
  // from doing so.
  void Update(const Call& call) noexcept;
  // The part of Update that takes the lock.
  void UpdateHeldOrMerged(const Call& call, bool reserved);
  // Under `lock`: whether the registration has completed and nothing is
  // held, pending or being sent, so that calls may start their writes
  // themselves; sets `open` then.
  void OpenIfClear() noexcept;
  // Under `lock`: takes what is held and, when `force` is set or a write
  // slot is free (`spare`: the caller reserved one it gives up), the
  // pending set. Marks the object as sending when it took anything.
  void TakeBatch(Batch& batch, bool spare, bool force) noexcept;
  // Starts what `batch` holds, in order (tracing what cannot start), then
  // ends the sending and opens the object if nothing is left.
  void StartBatch(Batch& batch) noexcept;
  // The patch of `call`; throws when it cannot be built.
  Por::UnitPtr MakePatch(const Call& call) const;
  // The record of an update of `patch` whose write slot is of `stock`, in a
  // block from the cache; throws std::bad_alloc when no block can be had.
  std::shared_ptr<UpdateRecord> MakeRecord(Por::UnitPtr patch, size_t stock);
  // Starts the update of `record`; throws when it cannot start (the
  // record's write slot is then still taken).
  void StartUpdate(std::shared_ptr<UpdateRecord> record);
  // Starts `record` and traces (and gives back its slot) when it cannot.
  void StartOrTraceRecord(std::shared_ptr<UpdateRecord> record) noexcept;

  // Write slots: an update takes one while it is held or in flight. The
  // pool (`inFlight`) hands them out to threads in chunks, which each
  // thread keeps in a stock of its own and refills its stock from, and a
  // completing thread puts the slot back into its stock, returning a chunk
  // to the pool past two: a call and its completion then touch no line
  // that other threads write. Slots in stocks count as taken, so the
  // writes in flight never pass the bound; a stock left by a thread that
  // stopped calling (at most two chunks per stock) only lowers the room.
  struct alignas(Common::kNoFalseSharing) SlotStock {
    std::atomic<uint64_t> slots{0};
  };
  static constexpr size_t kStocks = Common::kThreadSlots;
  // The calling thread's stock: read on threads that call in, never on a
  // completing thread (whose thread-local storage of this library may not
  // exist yet, and would be allocated on first use).
  static size_t OwnStock() noexcept;
  bool TryReserve(size_t stock) noexcept;
  void ReserveAnyway() noexcept;
  void ReleaseSlot(size_t stock) noexcept;

  Dml::ObjectRegistry* const registry;
  Por::Construction::UnitFactory* const unitFactory;
  const uint64_t maxWritesInFlight;  // kNoWriteBound: none
  // The blocks of the updates, recycled. Made before the pool and destroyed
  // after it: the pool's records live in the blocks, and the destructor
  // waits until the last of them has come back.
  Async::BlockCache recordCache;
  // The slots a thread takes from the pool at once: 1 (no stocks) for
  // bounds small enough that stocks would hold a good part of them.
  const uint64_t chunk;
  // Write slots taken from the pool (held, in flight or in a stock),
  // counted while there is a bound.
  alignas(Common::kNoFalseSharing) std::atomic<uint64_t> inFlight{0};
  SlotStock stocks[kStocks];
  // Set once the registration has completed (the held updates are due);
  // `registered` lets the destructor wait for that.
  std::atomic<bool> due{false};
  Common::Event registered{/*manualReset=*/true, /*signaled=*/false};
  // Calls may start their writes without the lock: registered, nothing
  // held, pending or being sent. Written under `lock`.
  std::atomic<bool> open{false};

  Async::JobPool jobPool;
  PoolGuard poolGuard;
  std::shared_ptr<const Por::View::Unit> key;
  // A holder of the key that owns nothing, copied into every update: the
  // key outlives the jobs, so no call touches its reference count.
  std::optional<Por::View::SafeUnitHolder> keyView;

  // Guards what follows. Never held while the registry, the unit factory or
  // the pool is called.
  Common::Mutex lock;
  // The held updates, a list linked through the records, oldest first.
  std::shared_ptr<UpdateRecord> heldFirst;
  UpdateRecord* heldLast = nullptr;
  // Changes merged while the bound was met; later in call order than every
  // held update.
  PendingCounterChanges pending;
  // A taker is starting a batch outside the lock: calls queue behind it.
  bool sending = false;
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
