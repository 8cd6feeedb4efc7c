#include "statistics/counter_service/impl/counter_service_host.h"

#include <mutex>
#include <new>
#include <utility>

#include "catalogue/message_ids.h"
#include "common/async/error_decorating_handler.h"
#include "common/localized_error.h"
#include "common/non_copyable.h"
#include "common/por/unit_holder.h"
#include "common/trace.h"
#include "dml/write_actions.h"
#include "statistics/counter_service/impl/counter_names_text.h"
#include "statistics/counter_service/impl/counters_patch.h"
#include "statistics/counter_service/impl/counters_schema.h"

namespace Statistics {

namespace {

constexpr char kFile[] = "statistics/counter_service/impl/counter_service_host";
constexpr Common::LineTag kHostTag = Common::MakeLineTag(kFile, "CounterServiceHost", 74);
constexpr Common::LineTag kInitCountersTag = Common::MakeLineTag(kFile, "InitCounters", 117);
constexpr Common::LineTag kUpdateCountersTag = Common::MakeLineTag(kFile, "UpdateCounters", 143);

// A pointer to `unit` that shares no ownership: copying it touches no
// reference count. Whoever holds it must know `unit` outlives it.
std::shared_ptr<const Por::View::Unit> Unowned(const Por::View::Unit* unit) noexcept {
  return std::shared_ptr<const Por::View::Unit>(std::shared_ptr<void>(), unit);
}

// The names of the counters `patch` changes; none when memory runs out.
CounterIdentifiers ReadNamesOrNone(const Por::View::Unit& patch) noexcept {
  try {
    return ReadPatchNames(patch);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

// Traces a call that could not start its write, as a failed update.
void TraceUnstartedUpdate(const CounterIdentifiers& names, const Common::Error& failure) noexcept {
  Common::TraceError(Common::kTraceLevelFailure,
                     DecorateUpdateError(kUpdateCountersTag, names, failure));
}

// Runs `start` and traces what keeps it from starting the write. Nothing
// is thrown at the caller.
template <class Start>
void StartOrTrace(const CounterIdentifiers& names, Start start) noexcept {
  try {
    start();
  } catch (const Common::Error& failure) {
    TraceUnstartedUpdate(names, failure);
  } catch (const std::bad_alloc&) {
    // Calls come from host threads, which must not see the failure.
    TraceUnstartedUpdate(names, Common::OutOfMemoryError());
  }
}

}  // namespace

// What one update keeps until the last of its job pointer and its handler
// goes, in one block with one reference count: the patch, the completion
// handler, the record that binds the units to the registry's job, and the
// pool's execution record, whose client pointer to the handler owns
// nothing (the execution record is in the same block). The block comes from
// the host object's cache and goes back to it (Async::BlockCache), so a
// warm host object allocates nothing of its own per call. A failure names
// the counters the patch changes, read back from the patch, so the names
// are not copied. While the update is held for the registration,
// `nextHeld` links it to the one held after it.
class CounterServiceHost::UpdateRecord : private Common::NonCopyable {
 public:
  UpdateRecord(Async::JobPool& pool, Por::UnitPtr patch)
      : patch(std::move(patch)),
        handler([this](const Common::Error& failure) { return Decorate(failure); }),
        execution(pool, std::shared_ptr<Async::ActionHandler>(std::shared_ptr<void>(), &handler)) {}

  const Por::UnitPtr patch;
  Async::ErrorTracingHandler handler;
  Dml::Actions::UpdateBinding binding;
  // Destroyed first: its control has finished its run by the time the
  // block's last owner goes.
  Async::JobPool::CallRecord execution;
  std::shared_ptr<UpdateRecord> nextHeld;

 private:
  // Without memory for the names, the error still has the code and cause.
  Common::Error Decorate(const Common::Error& failure) const noexcept {
    return DecorateUpdateError(kUpdateCountersTag, ReadNamesOrNone(*patch), failure);
  }
};

// The registration's completion handler: traces a failed registration as
// the error-tracing handler does, then issues the updates held meanwhile,
// whatever the result (an update of an object that is not there fails on
// its own and is traced as a failed update).
class CounterServiceHost::RegistrationHandler final : public Async::ActionHandler {
 public:
  explicit RegistrationHandler(CounterServiceHost& host)
      : host(host), tracing([tag = kInitCountersTag](const Common::Error& failure) {
          return DecorateInitError(tag, failure);
        }) {}

  void Completed(const Common::Error& result) override {
    // The held updates go out even when tracing throws.
    struct Release {
      CounterServiceHost& host;
      ~Release() { host.ReleaseHeld(); }
    } release{host};
    tracing.Completed(result);
  }

 private:
  CounterServiceHost& host;
  Async::ErrorTracingHandler tracing;
};

Common::Error DecorateInitError(const Common::LineTag& tag, const Common::Error& failure) {
  Common::Error error = Common::MakeLocalizedError(kCountersRegistrationFailedCode,
                                                   Catalogue::kCountersRegistrationFailed, tag);
  error.SetCause(failure);
  return error;
}

Common::Error DecorateUpdateError(const Common::LineTag& tag, const CounterIdentifiers& names,
                                  const Common::Error& failure) noexcept {
  Common::Error error;
  try {
    error = Common::MakeLocalizedError(kCountersUpdateFailedCode, Catalogue::kCountersUpdateFailed,
                                       {MakeCounterNamesText(names)}, tag);
  } catch (const std::bad_alloc&) {
    // No memory for the names: the code and the cause still say what failed.
    error = Common::Error(kCountersUpdateFailedCode, tag);
  }
  error.SetCause(failure);
  return error;
}

CounterServiceHost::PoolGuard::~PoolGuard() {
  if (armed_) pool_.SoftShutdown();
}

CounterServiceHost::CounterServiceHost(const Common::Guid& machine, Dml::ObjectRegistry* registry,
                                       Por::Construction::UnitFactory* unitFactory)
    : registry(registry),
      unitFactory(unitFactory),
      jobPool(kHostTag, "CounterServiceJobPool"),
      poolGuard(jobPool) {
  key = MakeCountersKey(machine, *unitFactory);
  keyView.emplace(Unowned(key.get()));
  const Por::View::SafeUnitHolder object(MakeCountersObject(*key, *unitFactory));
  Dml::Actions::RegisterIfAbsent registration(registry, object);
  auto handler = std::make_shared<RegistrationHandler>(*this);
  // The pool starts the action at once: it only has to live through this
  // call. The job pointer is not needed. The pool calls the handler exactly
  // once, maybe before Perform returns.
  jobPool.Perform(registration, std::move(handler));
  poolGuard.Release();
}

CounterServiceHost::~CounterServiceHost() {
  // The registration completes and the updates held for it are started;
  // then every write started completes; then the key and the pool go.
  {
    std::unique_lock<std::mutex> lock(heldLock);
    released.wait(lock, [this] { return registered.load(std::memory_order_relaxed); });
  }
  jobPool.SoftShutdown();
}

void CounterServiceHost::IncrementCounters(const CounterIdentifiers& names, int64_t delta) {
  if (delta == 0) return;
  StartOrTrace(names, [&] { UpdateCounters(MakeIncrementPatch(names, delta, *unitFactory)); });
}

void CounterServiceHost::SetCounters(const CounterIdentifiers& names, uint64_t value) {
  StartOrTrace(names, [&] { UpdateCounters(MakeSetPatch(names, value, *unitFactory)); });
}

void CounterServiceHost::UpdateCounters(Por::UnitPtr patch) {
  // One block for the patch's owner, the handler, the binding and the
  // execution record, from the cache (allocated only when the calling
  // thread's slot has none free); the job pointer and the execution record
  // share it.
  auto record = std::allocate_shared<UpdateRecord>(
      Async::BlockCacheAllocator<UpdateRecord>(recordCache), jobPool, std::move(patch));
  if (!registered.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(heldLock);
    if (!registered.load(std::memory_order_relaxed)) {
      UpdateRecord* const last = record.get();
      (heldLast == nullptr ? heldFirst : heldLast->nextHeld) = std::move(record);
      heldLast = last;
      return;
    }
  }
  StartUpdate(std::move(record));
}

void CounterServiceHost::ReleaseHeld() noexcept {
  for (;;) {
    std::shared_ptr<UpdateRecord> batch;
    {
      std::lock_guard<std::mutex> lock(heldLock);
      if (heldFirst == nullptr) {
        // Calls from now on start their updates themselves. Notified under
        // the lock: the destructor cannot end the wait (and destroy the
        // condition) before this returns.
        registered.store(true, std::memory_order_release);
        released.notify_all();
        return;
      }
      batch = std::move(heldFirst);
      heldLast = nullptr;
    }
    // In the order they were held; calls made meanwhile are held behind
    // them and go in the next round.
    while (batch != nullptr) {
      std::shared_ptr<UpdateRecord> next = std::move(batch->nextHeld);
      try {
        StartUpdate(batch);
      } catch (const Common::Error& failure) {
        TraceUnstartedUpdate(ReadNamesOrNone(*batch->patch), failure);
      } catch (const std::bad_alloc&) {
        TraceUnstartedUpdate(ReadNamesOrNone(*batch->patch), Common::OutOfMemoryError());
      }
      batch = std::move(next);
    }
  }
}

void CounterServiceHost::StartUpdate(std::shared_ptr<UpdateRecord> record) {
  // The binding in the record keeps the record, and with it the patch, for
  // as long as the job pointer lives; the holders in it own nothing, so
  // they neither make a cycle nor touch a reference count. The key outlives
  // every job: the destructor waits for them before it goes.
  UpdateRecord& kept = *record;
  const Por::View::SafeUnitHolder patchHolder(Unowned(kept.patch.get()));
  Dml::Actions::Update update(registry, *keyView, patchHolder,
                              std::shared_ptr<Dml::Actions::UpdateBinding>(record, &kept.binding));
  jobPool.Start(update,
                std::shared_ptr<Async::JobPool::CallRecord>(std::move(record), &kept.execution));
}

}  // namespace Statistics
