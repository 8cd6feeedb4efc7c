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
#include "common/unix/thread_slot.h"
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
  UpdateHandler(CounterServiceHost& host, size_t stock, Decorator decorator)
      : ErrorTracingHandler(std::move(decorator)), host(host), stock(stock) {}

  void Completed(const Common::Error& result) override {
    // The slot goes back even when tracing throws.
    struct Release {
      CounterServiceHost& host;
      size_t stock;
      ~Release() { host.ReleaseSlot(stock); }
    } release{host, stock};
    ErrorTracingHandler::Completed(result);
  }

 private:
  CounterServiceHost& host;
  // The stock of the thread that took the slot: the slot goes back there,
  // so that the completing thread touches no thread-local storage.
  const size_t stock;

 public:
  size_t Stock() const noexcept { return stock; }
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
  UpdateRecord(CounterServiceHost& host, Por::UnitPtr patch, size_t stock)
      : patch(std::move(patch)),
        handler(host, stock, [this](const Common::Error& failure) { return Decorate(failure); }),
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
      chunk(maxWritesInFlight >= 64 * kStocks ? 8 : 1),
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
  // Stock 0 stands for this thread's: the destructor may run on a thread
  // that never called, whose thread-local storage is not touched.
  Batch batch;
  batch.stock = 0;
  {
    Common::MutexLock guard(lock);
    TakeBatch(batch, /*spare=*/false, /*force=*/true);
  }
  StartBatch(batch);
  jobPool.SoftShutdown();
}

void CounterServiceHost::IncrementCounters(const CounterIdentifiers& names, int64_t delta) {
  if (delta == 0) return;
  Update({names, false, 0, delta, OwnStock()});
}

void CounterServiceHost::SetCounters(const CounterIdentifiers& names, uint64_t value) {
  Update({names, true, value, 0, OwnStock()});
}

size_t CounterServiceHost::OwnStock() noexcept {
  // The thread's slot (common/unix/thread_slot.h), so that up to kStocks
  // threads keep stock on lines of their own.
  return Common::ThreadSlot() % kStocks;
}

bool CounterServiceHost::TryReserve(size_t from) noexcept {
  if (maxWritesInFlight == kNoWriteBound) return true;
  // Relaxed: the counts bound the writes and publish nothing.
  std::atomic<uint64_t>& stock = stocks[from].slots;
  for (uint64_t have = stock.load(std::memory_order_relaxed); have != 0;) {
    if (stock.compare_exchange_weak(have, have - 1, std::memory_order_relaxed)) return true;
  }
  // A chunk from the pool: one for this call, the rest into the stock. An
  // attempt that overshoots gives its slots back at once; meanwhile another
  // call may find no room and merge, which is harmless.
  for (const uint64_t take : {chunk, uint64_t{1}}) {
    if (inFlight.fetch_add(take, std::memory_order_relaxed) + take <= maxWritesInFlight) {
      if (take > 1) stock.fetch_add(take - 1, std::memory_order_relaxed);
      return true;
    }
    inFlight.fetch_sub(take, std::memory_order_relaxed);
    if (take == 1) break;
  }
  return false;
}

void CounterServiceHost::ReserveAnyway() noexcept {
  if (maxWritesInFlight != kNoWriteBound) inFlight.fetch_add(1, std::memory_order_relaxed);
}

void CounterServiceHost::ReleaseSlot(size_t to) noexcept {
  if (maxWritesInFlight == kNoWriteBound) return;
  if (chunk == 1) {
    inFlight.fetch_sub(1, std::memory_order_relaxed);
    return;
  }
  // Into this thread's stock; past two chunks, one chunk goes back to the
  // pool, so that a thread that only completes writes keeps little.
  std::atomic<uint64_t>& stock = stocks[to].slots;
  uint64_t have = stock.fetch_add(1, std::memory_order_relaxed) + 1;
  while (have > 2 * chunk) {
    if (stock.compare_exchange_weak(have, have - chunk, std::memory_order_relaxed)) {
      inFlight.fetch_sub(chunk, std::memory_order_relaxed);
      return;
    }
  }
}

Por::UnitPtr CounterServiceHost::MakePatch(const Call& call) const {
  return call.isSet ? MakeSetPatch(call.names, call.value, *unitFactory)
                    : MakeIncrementPatch(call.names, call.delta, *unitFactory);
}

void CounterServiceHost::Update(const Call& call) noexcept {
  bool reserved = false;
  try {
    reserved = TryReserve(call.stock);
    // Open: registered, and nothing queued that this call must follow. A
    // call that queued something itself saw `open` cleared on its own
    // thread, so its later calls come here only once that has gone out.
    if (reserved && open.load(std::memory_order_acquire)) {
      // One block for the patch's owner, the handler, the binding and the
      // execution record; the job pointer and the execution record share it.
      auto record = MakeRecord(MakePatch(call), call.stock);
      StartUpdate(std::move(record));
      return;
    }
    UpdateHeldOrMerged(call, reserved);
  } catch (...) {
    if (reserved) ReleaseSlot(call.stock);
    TraceUnstartedUpdate(call.names, CurrentFailure());
  }
}

void CounterServiceHost::UpdateHeldOrMerged(const Call& call, bool reserved) {
  // The patch is built outside the lock, in case it is held; a call that
  // merges instead wastes it, which happens only while changes are pending
  // and a slot came free.
  std::shared_ptr<UpdateRecord> record;
  if (reserved) {
    record = MakeRecord(MakePatch(call), call.stock);
  } else {
    CheckCounterNames(call.names);
  }
  Batch batch;
  batch.stock = call.stock;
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
  if (reserved) ReleaseSlot(call.stock);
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
    if (spare || force || TryReserve(batch.stock)) {
      if (force && !spare) ReserveAnyway();
      batch.changes = std::move(pending);
      pending.Clear();
      batch.merged = true;
      spare = false;
    }
  }
  if (spare) ReleaseSlot(batch.stock);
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
        ReleaseSlot(batch.stock);
      } else {
        StartOrTraceRecord(MakeRecord(MakeEntriesPatch(entries, *unitFactory), batch.stock));
      }
    } catch (...) {
      ReleaseSlot(batch.stock);
      TraceUnstartedUpdate(ReadNamesOfChanges(batch.changes), CurrentFailure());
    }
  }
  Common::MutexLock guard(lock);
  sending = false;
  OpenIfClear();
}

void CounterServiceHost::StartOrTraceRecord(std::shared_ptr<UpdateRecord> record) noexcept {
  // StartUpdate is given a copy: when it throws, the copies it made are
  // gone, and this one keeps the patch for the trace.
  try {
    StartUpdate(record);
  } catch (...) {
    ReleaseSlot(record->handler.Stock());
    TraceUnstartedUpdate(ReadNamesOrNone(*record->patch), CurrentFailure());
  }
}

std::shared_ptr<CounterServiceHost::UpdateRecord> CounterServiceHost::MakeRecord(Por::UnitPtr patch,
                                                                                 size_t stock) {
  // From the cache: allocated only when the calling thread's slot has no
  // block free.
  return std::allocate_shared<UpdateRecord>(Async::BlockCacheAllocator<UpdateRecord>(recordCache),
                                            *this, std::move(patch), stock);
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
