#include "statistics/counter_service/impl/counter_service_host.h"

#include <new>
#include <utility>
#include <vector>

#include "catalogue/message_ids.h"
#include "common/async/error_decorating_handler.h"
#include "common/async/notified_wait.h"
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

// The names of the counters `changes` changes; none when memory runs out.
CounterIdentifiers ReadNamesOfChanges(const PendingCounterChanges& changes) noexcept {
  try {
    return changes.Names();
  } catch (const std::bad_alloc&) {
    return {};
  }
}

// Traces a call that could not start its write, as a failed update.
void TraceUnstartedUpdate(const CounterIdentifiers& names, const Common::Error& failure) noexcept {
  Common::TraceError(Common::kTraceLevelFailure,
                     DecorateUpdateError(kUpdateCountersTag, names, failure));
}

// What a call that cannot start its write throws, as the error traced.
Common::Error CurrentFailure() noexcept {
  try {
    throw;
  } catch (const Common::Error& failure) {
    return failure;
  } catch (const std::bad_alloc&) {
    return Common::OutOfMemoryError();
  }
}

}  // namespace

// Calls an update's handler when the update has completed: the host object
// gives back the update's write slot. Bounded work, whatever happens
// meanwhile: nothing is started from here.
class CounterServiceHost::UpdateHandler final : public Async::ErrorTracingHandler {
 public:
  template <class Decorator>
  UpdateHandler(CounterServiceHost& host, Decorator decorator)
      : ErrorTracingHandler(std::move(decorator)), host(host) {}

  void Completed(const Common::Error& result) override {
    // The slot goes back even when tracing throws.
    struct Release {
      CounterServiceHost& host;
      ~Release() { host.ReleaseSlots(1); }
    } release{host};
    ErrorTracingHandler::Completed(result);
  }

 private:
  CounterServiceHost& host;
};

// What one update keeps until the last of its job pointer and its handler
// goes, in one block with one reference count: the patch, the completion
// handler, the record that binds the units to the registry's job, and the
// pool's execution record, whose client pointer to the handler owns
// nothing (the execution record is in the same block). The block comes from
// the host object's cache and goes back to it (Async::BlockCache), so a
// warm host object allocates nothing of its own per call. A failure names
// the counters the patch changes, read back from the patch, so the names
// are not copied. While the update is held, `nextHeld` links it to the one
// held after it.
class CounterServiceHost::UpdateRecord : private Common::NonCopyable {
 public:
  UpdateRecord(CounterServiceHost& host, Por::UnitPtr patch)
      : patch(std::move(patch)),
        handler(host, [this](const Common::Error& failure) { return Decorate(failure); }),
        execution(host.jobPool,
                  std::shared_ptr<Async::ActionHandler>(std::shared_ptr<void>(), &handler)) {}

  const Por::UnitPtr patch;
  UpdateHandler handler;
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
// the error-tracing handler does, then marks the held updates due, whatever
// the result (an update of an object that is not there fails on its own and
// is traced as a failed update). It starts nothing: the next call, or the
// destructor, starts them on its own thread.
class CounterServiceHost::RegistrationHandler final : public Async::ActionHandler {
 public:
  explicit RegistrationHandler(CounterServiceHost& host)
      : host(host), tracing([tag = kInitCountersTag](const Common::Error& failure) {
          return DecorateInitError(tag, failure);
        }) {}

  void Completed(const Common::Error& result) override {
    // The updates become due even when tracing throws.
    struct Due {
      CounterServiceHost& host;
      ~Due() {
        host.due.store(true, std::memory_order_release);
        host.registered.Set();
      }
    } due{host};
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
                                       Por::Construction::UnitFactory* unitFactory,
                                       uint64_t maxWritesInFlight)
    : registry(registry),
      unitFactory(unitFactory),
      maxWritesInFlight(maxWritesInFlight),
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
  // The registration completes (the host is told before this thread
  // blocks); the updates held for it start and the pending set goes out;
  // then every write started completes; then the key and the pool go. No
  // call is in progress, so nobody else is sending.
  if (!registered.Wait(0)) Async::WaitNotified(registered, 0);
  Batch batch;
  {
    Common::MutexLock guard(lock);
    TakeBatch(batch, /*spare=*/false, /*force=*/true);
  }
  StartBatch(batch);
  jobPool.SoftShutdown();
}

void CounterServiceHost::IncrementCounters(const CounterIdentifiers& names, int64_t delta) {
  if (delta == 0) return;
  Update({names, false, 0, delta});
}

void CounterServiceHost::SetCounters(const CounterIdentifiers& names, uint64_t value) {
  Update({names, true, value, 0});
}

bool CounterServiceHost::TryReserve(unsigned writes) noexcept {
  if (maxWritesInFlight == kNoWriteBound) return true;
  // Relaxed: the count bounds the writes and publishes nothing. An attempt
  // that overshoots gives its writes back at once; meanwhile another call
  // may find no room and merge, which is harmless.
  if (inFlight.fetch_add(writes, std::memory_order_relaxed) + writes <= maxWritesInFlight) {
    return true;
  }
  inFlight.fetch_sub(writes, std::memory_order_relaxed);
  return false;
}

void CounterServiceHost::ReserveAnyway(unsigned writes) noexcept {
  if (maxWritesInFlight != kNoWriteBound) inFlight.fetch_add(writes, std::memory_order_relaxed);
}

void CounterServiceHost::ReleaseSlots(unsigned writes) noexcept {
  if (maxWritesInFlight != kNoWriteBound) inFlight.fetch_sub(writes, std::memory_order_relaxed);
}

Por::UnitPtr CounterServiceHost::MakePatch(const Call& call) const {
  return call.isSet ? MakeSetPatch(call.names, call.value, *unitFactory)
                    : MakeIncrementPatch(call.names, call.delta, *unitFactory);
}

void CounterServiceHost::Update(const Call& call) noexcept {
  bool reserved = false;
  try {
    reserved = TryReserve(1);
    // Open: registered, and nothing queued that this call must follow. A
    // call that queued something itself saw `open` cleared on its own
    // thread, so its later calls come here only once that has gone out.
    if (reserved && open.load(std::memory_order_acquire)) {
      // One block for the patch's owner, the handler, the binding and the
      // execution record; the job pointer and the execution record share it.
      auto record = MakeRecord(MakePatch(call));
      StartUpdate(std::move(record));
      return;
    }
    UpdateHeldOrMerged(call, reserved);
  } catch (...) {
    if (reserved) ReleaseSlots(1);
    TraceUnstartedUpdate(call.names, CurrentFailure());
  }
}

void CounterServiceHost::UpdateHeldOrMerged(const Call& call, bool reserved) {
  // The patch is built outside the lock, in case it is held; a call that
  // merges instead wastes it, which happens only while a set is pending
  // and a slot came free.
  std::shared_ptr<UpdateRecord> record;
  if (reserved) {
    record = MakeRecord(MakePatch(call));
  } else {
    CheckCounterNames(call.names);
  }
  Batch batch;
  {
    Common::MutexLock guard(lock);
    if (record != nullptr && pending.Empty()) {
      // In call order behind what is held; its slot goes with it.
      UpdateRecord* const last = record.get();
      (heldLast == nullptr ? heldFirst : heldLast->nextHeld) = std::move(record);
      heldLast = last;
      reserved = false;
    } else {
      // Behind the pending changes (or the bound is met): merged. A slot
      // this call took is kept for sending the pending set.
      if (call.isSet) {
        pending.Set(call.names, call.value);
      } else {
        pending.Add(call.names, call.delta);
      }
    }
    open.store(false, std::memory_order_relaxed);
    if (due.load(std::memory_order_acquire) && !sending) {
      TakeBatch(batch, reserved, /*force=*/false);
      reserved = false;
    }
    OpenIfClear();
  }
  // A slot this call took and did not use goes back.
  if (reserved) ReleaseSlots(1);
  StartBatch(batch);
}

void CounterServiceHost::OpenIfClear() noexcept {
  if (due.load(std::memory_order_acquire) && !sending && heldFirst == nullptr && pending.Empty()) {
    open.store(true, std::memory_order_release);
  }
}

void CounterServiceHost::TakeBatch(Batch& batch, bool spare, bool force) noexcept {
  batch.held = std::move(heldFirst);
  heldLast = nullptr;
  if (!pending.Empty()) {
    // The pending set needs one write slot: the caller's spare one, or a
    // free one; the destructor takes one whatever is in flight.
    if (spare || force || TryReserve(1)) {
      if (force && !spare) ReserveAnyway(1);
      batch.changes = std::move(pending);
      pending.Clear();
      batch.merged = true;
      spare = false;
    }
  }
  if (spare) ReleaseSlots(1);
  sending = batch.held != nullptr || batch.merged;
}

void CounterServiceHost::StartBatch(Batch& batch) noexcept {
  if (batch.held == nullptr && !batch.merged) return;
  // In the order they were held.
  while (batch.held != nullptr) {
    std::shared_ptr<UpdateRecord> next = std::move(batch.held->nextHeld);
    StartOrTraceRecord(std::move(batch.held));
    batch.held = std::move(next);
  }
  if (batch.merged) {
    try {
      std::vector<CounterEntry> entries;
      batch.changes.Entries(entries);
      if (entries.empty()) {
        // The merged calls cancel out: nothing to write.
        ReleaseSlots(1);
      } else {
        StartOrTraceRecord(MakeRecord(MakeEntriesPatch(entries, *unitFactory)));
      }
    } catch (const Common::Error& failure) {
      ReleaseSlots(1);
      TraceUnstartedUpdate(ReadNamesOfChanges(batch.changes), failure);
    } catch (const std::bad_alloc&) {
      ReleaseSlots(1);
      TraceUnstartedUpdate(ReadNamesOfChanges(batch.changes), Common::OutOfMemoryError());
    }
  }
  Common::MutexLock guard(lock);
  sending = false;
  OpenIfClear();
}

void CounterServiceHost::StartOrTraceRecord(std::shared_ptr<UpdateRecord> record) noexcept {
  UpdateRecord& kept = *record;
  try {
    StartUpdate(std::move(record));
  } catch (const Common::Error& failure) {
    ReleaseSlots(1);
    TraceUnstartedUpdate(ReadNamesOrNone(*kept.patch), failure);
  } catch (const std::bad_alloc&) {
    ReleaseSlots(1);
    TraceUnstartedUpdate(ReadNamesOrNone(*kept.patch), Common::OutOfMemoryError());
  }
}

std::shared_ptr<CounterServiceHost::UpdateRecord> CounterServiceHost::MakeRecord(
    Por::UnitPtr patch) {
  // From the cache: allocated only when the calling thread's slot has no
  // block free.
  return std::allocate_shared<UpdateRecord>(Async::BlockCacheAllocator<UpdateRecord>(recordCache),
                                            *this, std::move(patch));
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
