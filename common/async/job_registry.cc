// Recording jobs, routing their results, and shutting the registry down.
#include "common/async/job_registry.h"

#include <time.h>

#include <new>
#include <utility>

#include "catalogue/message_ids.h"
#include "common/async/error.h"
#include "common/async/operation_description.h"
#include "common/line_tag.h"
#include "common/localized_error.h"
#include "common/safe_assert.h"
#include "common/text_bundle.h"
#include "common/trace.h"

namespace Async::Detail {
namespace {

constexpr char kFile[] = "common/async/job_registry";
constexpr Common::LineTag kCompletedTag = Common::MakeLineTag(kFile, "Completed", 59);
constexpr Common::LineTag kDescribeTag = Common::MakeLineTag(kFile, "Describe", 107);
constexpr Common::LineTag kPerformTag = Common::MakeLineTag(kFile, "Perform", 163);
constexpr Common::LineTag kShutdownTag = Common::MakeLineTag(kFile, "Shutdown", 190);

// The system-wide monotonic clock in nanoseconds: the order of listing
// across shards (see the header).
uint64_t MonotonicNanoseconds() noexcept {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace

// Holds every shard's lock, taken in index order and released in reverse.
class JobRegistryBase::AllShardsLock : private Common::NonCopyable {
 public:
  explicit AllShardsLock(JobRegistryBase& registry) noexcept : registry_(registry) {
    for (Shard& shard : registry_.shards) shard.lock.Lock();
  }
  ~AllShardsLock() {
    for (size_t i = kShardCount; i-- > 0;) registry_.shards[i].lock.Unlock();
  }

 private:
  JobRegistryBase& registry_;
};

// --- RecordList -------------------------------------------------------------

JobRegistryBase::RecordList::RecordList(RecordList&& other) noexcept
    : head_(std::exchange(other.head_, nullptr)), tail_(std::exchange(other.tail_, nullptr)) {}

void JobRegistryBase::RecordList::PushBack(RecordEntry& entry) noexcept {
  entry.prev = tail_;
  entry.next = nullptr;
  if (tail_ != nullptr) {
    tail_->next = &entry;
  } else {
    head_ = &entry;
  }
  tail_ = &entry;
}

std::shared_ptr<JobRegistryBase::ExecutionRecord> JobRegistryBase::RecordList::Remove(
    RecordEntry& entry) noexcept {
  if (entry.prev != nullptr) {
    entry.prev->next = entry.next;
  } else {
    head_ = entry.next;
  }
  if (entry.next != nullptr) {
    entry.next->prev = entry.prev;
  } else {
    tail_ = entry.prev;
  }
  entry.prev = entry.next = nullptr;
  return std::move(entry.record);
}

void JobRegistryBase::RecordList::MoveFrontTo(RecordList& to) noexcept {
  RecordEntry& entry = *head_;
  std::shared_ptr<ExecutionRecord> record = Remove(entry);
  entry.record = std::move(record);
  to.PushBack(entry);
}

void JobRegistryBase::RecordList::Clear() noexcept {
  while (head_ != nullptr) {
    // The entry lives in its record, which may go with the reference: unlink
    // it first.
    std::shared_ptr<ExecutionRecord> record = Remove(*head_);
    record.reset();
  }
}

// --- ExecutionRecord ----------------------------------------------------------

void JobRegistryBase::ExecutionRecord::Completed(const Common::Error& result) {
  try {
    try {
      NotifyClient(result);
    } catch (const std::bad_alloc&) {
      // A handler that ran out of memory failed like one that threw the
      // out-of-memory error.
      throw Common::OutOfMemoryError();
    }
  } catch (const Common::Error&) {
    // The client cannot be told; the failure is traced, and the job is
    // unregistered all the same. The description allocates nothing it
    // cannot do without.
    const DebugTraceTextDescription description(
        kCompletedTag, kResultDeliveryFailed,
        {Common::GetLocalizedText(Catalogue::kJobResultNotDelivered),
         "The result of a job could not be delivered."},
        {Common::GetLocalizedText(Catalogue::kJobResultNotDeliveredException),
         "The result of a job could not be delivered: {0}"},
        {Common::GetLocalizedText(Catalogue::kJobResultNotDeliveredUnknownException),
         "The result of a job could not be delivered: unknown exception."});
    const Common::Error described = DescribeCurrentException(description);
    try {
      if (described.IsFailure()) Common::TraceError(Common::kTraceLevelFailure, described);
    } catch (const std::bad_alloc&) {
      // A trace logic that failed: nobody else can be told.
    } catch (const Common::Error&) {
    }
  }
  if (!rejected) registry->Unregister(*this);
  // Nothing may touch the record from here: Unregister may have released its
  // last reference.
}

void JobRegistryBase::ExecutionRecord::Cancel() { control.Cancel(); }

// --- ShutdownJob --------------------------------------------------------------

Description JobRegistryBase::ShutdownJob::Describe() const {
  return Description{kDescribeTag,
                     Common::FormatLocalizedMessage(cancelJobs ? Catalogue::kShutdownCancellingJobs
                                                               : Catalogue::kShutdownWaitingForJobs,
                                                    {})};
}

// --- JobRegistryBase ----------------------------------------------------------

JobRegistryBase::JobRegistryBase(DescriptiveEntity& owner)
    : owner(owner), shutdownJobOwner(std::make_shared<ShutdownJob>()) {}

JobRegistryBase::~JobRegistryBase() {
  {
    const AllShardsLock locked(*this);
    const bool assertValue =
        shutdownJob != nullptr && shutdownJob->pending.load(std::memory_order_acquire) == 0;
    if (!assertValue)
      Common::SafeAssert("assertValue || !\"~JobRegistryBase without Shutdown\"", kFile, 134);
  }
  // The members go in reverse order: the shutdown job's owner (and with the
  // shutdown job, once no client holds it, the records it took over), then
  // each shard's records still listed and its lock.
}

uint64_t JobRegistryBase::TakeRecordsInStartOrder(RecordList& merged) noexcept {
  uint64_t taken = 0;
  for (Shard& shard : shards) {
    taken += shard.count;
    shard.count = 0;
    // Taken over: the entries now belong to the shutdown job's list, where
    // they stay; their jobs no longer unlist themselves.
    for (RecordEntry* entry = shard.records.Front(); entry != nullptr; entry = entry->next) {
      entry->record->node = nullptr;
    }
  }
  // Each shard's list is in recording order, and so are its clock
  // readings: repeatedly take the earliest front. A tie goes to the lower
  // shard. Shutdown is rare and the lists are short; this is linear in the
  // records times the shards.
  for (;;) {
    Shard* earliest = nullptr;
    for (Shard& shard : shards) {
      if (shard.records.Empty()) continue;
      if (earliest == nullptr ||
          shard.records.Front()->recorded < earliest->records.Front()->recorded) {
        earliest = &shard;
      }
    }
    if (earliest == nullptr) return taken;
    earliest->records.MoveFrontTo(merged);
  }
}

bool JobRegistryBase::Admit(Shard& shard) noexcept {
  // acq_rel: the addition is ordered against Shutdown's close of the same
  // word (one modification order decides: admitted and waited for, or
  // refused), and a refused job sees the shutdown fields written before the
  // close.
  return (shard.admitted.fetch_add(1, std::memory_order_acq_rel) & kClosed) == 0;
}

void JobRegistryBase::Leave(Shard& shard) {
  // acq_rel: the release orders this job's work before the subtraction, so
  // that whoever drains the shard (and calls the shutdown handler) has seen
  // it; the acquire lets the last one see the shutdown fields, written
  // before the close it finds.
  const uint64_t before = shard.admitted.fetch_sub(1, std::memory_order_acq_rel);
  if (before - 1 == kClosed) ShardDrained(shard);
  // The registry may be gone from here on.
}

void JobRegistryBase::ShardDrained(Shard& shard) {
  // The count stood at the bare close mark: the last admitted job has left.
  // A refused Perform may pass through that value again (its Admit and its
  // Leave), and Shutdown looks at it too: the swap to kShardDone lets
  // exactly one of them count the shard off.
  uint64_t drained = kClosed;
  if (shard.admitted.compare_exchange_strong(
          drained, kClosed | kShardDone, std::memory_order_acq_rel, std::memory_order_relaxed)) {
    CountOffShutdown();
  }
}

void JobRegistryBase::CountOffShutdown() {
  // Set before any shard was closed, and seen by whoever found a closed
  // shard (see Admit and Leave). acq_rel: the last party sees the work of
  // every earlier one before the handler runs.
  ShutdownJob* const shutdown = shutdownJob;
  if (shutdown->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    shutdown->handler->Completed(Common::Success);
  }
  // The registry (and the pool around it) may be gone from here on.
}

std::shared_ptr<Job> JobRegistryBase::Perform(Action& action,
                                              std::shared_ptr<ExecutionRecord> record) {
  ExecutionRecord& r = *record;
  // The client's pointer shares ownership of the record: it keeps the record
  // alive however early the job completes.
  std::shared_ptr<Job> jobSide(record, static_cast<BaseJob*>(&r));
  Start(action, std::move(record));
  return jobSide;
}

void JobRegistryBase::Start(Action& action, std::shared_ptr<ExecutionRecord> record) {
  ExecutionRecord& r = *record;
  Shard& shard = CurrentShard();
  r.shard = &shard;
  if (!Admit(shard)) {
    Refuse(r);
    // Last: counting the refused job off may drain the shard, and the
    // shutdown handler may then destroy the registry.
    Leave(shard);
    return;
  }
  // Relaxed: Perform's hand-off to the job's thread publishes it, like the
  // other fields set before Run.
  r.phase.store(ExecutionRecord::kInPerform, std::memory_order_relaxed);
  // The job may complete, and be counted off, before Run returns; `record`
  // keeps the record alive meanwhile.
  r.control.Run(action, &r, &owner);
  if (r.phase.load(std::memory_order_acquire) == ExecutionRecord::kDoneInPerform) {
    // Completed already (the common case of an inline registry): nothing
    // was listed, no lock taken.
    record.reset();
    Leave(shard);
    return;
  }
  ListOrLeave(r, std::move(record));
}

void JobRegistryBase::ListOrLeave(ExecutionRecord& r, std::shared_ptr<ExecutionRecord> record) {
  Shard& shard = *r.shard;
  std::shared_ptr<ExecutionRecord> released;
  bool cancel = false;
  shard.lock.Lock();
  // Read under the lock, so that the shard's readings are in list order.
  r.entry.recorded = MonotonicNanoseconds();
  r.entry.record = std::move(record);
  shard.records.PushBack(r.entry);
  r.node = &r.entry;
  ++shard.count;
  uint8_t expected = ExecutionRecord::kInPerform;
  if (r.phase.compare_exchange_strong(expected, ExecutionRecord::kListed, std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
    // Listed after a shutdown took the lists over: it is waited for (it was
    // admitted), and cancelled here if the shutdown cancels. The job may
    // complete and unlist itself as soon as the lock goes: a cancel holds
    // its own reference.
    cancel = shutdownJob != nullptr && shutdownJob->cancelJobs;
    std::shared_ptr<ExecutionRecord> cancelled = cancel ? r.entry.record : nullptr;
    shard.lock.Unlock();
    if (cancelled != nullptr) cancelled->Cancel();
    return;
  }
  // Completed while this thread listed it: its Completed left the books to
  // this thread.
  released = shard.records.Remove(r.entry);
  r.node = nullptr;
  --shard.count;
  shard.lock.Unlock();
  // The list's reference goes only after the lock: dropping it may destroy
  // the record and with it the client's handler, which is the client's code.
  released.reset();
  Leave(shard);
}

void JobRegistryBase::Refuse(ExecutionRecord& r) {
  // Refused: the client learns of it through its handler, before Perform
  // returns.
  r.rejected = true;
  Common::Error refusal =
      Common::MakeLocalizedError(kJobRefused, Catalogue::kJobRefusedAtShutdown, kPerformTag);
  try {
    const Description context = owner.Describe();
    Common::Error wrapped(kFailureInContext, context.text, context.tag);
    wrapped.SetCause(refusal);
    // A wrapper that could not be made (the out-of-memory node) would hide
    // the refusal: it then goes out unwrapped.
    if (wrapped.GetCode() == kFailureInContext) refusal = std::move(wrapped);
  } catch (const Common::Error&) {
    // Without a description of the context the refusal goes out unwrapped.
  } catch (const std::bad_alloc&) {
    // No memory to copy the description: likewise.
  }
  r.Completed(refusal);
}

void JobRegistryBase::Unregister(ExecutionRecord& record) {
  // `shard` was set by Perform before the job ran; whoever completes the job
  // has seen it through the job's own hand-off to its thread.
  Shard& shard = *record.shard;
  uint8_t expected = ExecutionRecord::kInPerform;
  if (record.phase.compare_exchange_strong(expected, ExecutionRecord::kDoneInPerform,
                                           std::memory_order_acq_rel, std::memory_order_acquire)) {
    // Its Perform has not returned: the Perform thread counts it off.
    return;
  }
  // Listed. The list's reference is released only after the lock: dropping
  // it may destroy the record and with it the client's handler, which is
  // the client's code. An entry a shutdown took over stays in its list.
  std::shared_ptr<ExecutionRecord> released;
  shard.lock.Lock();
  if (record.node != nullptr) {
    released = shard.records.Remove(*record.node);
    record.node = nullptr;
    --shard.count;
  }
  shard.lock.Unlock();
  released.reset();
  Leave(shard);
  // The registry (and the pool around it) may be gone from here on.
}

std::shared_ptr<Job> JobRegistryBase::Shutdown(ActionHandler& handler, bool cancelJobs) {
  std::shared_ptr<ShutdownJob> job;
  {
    const AllShardsLock locked(*this);
    if (shutdownJob == nullptr) {
      // The job was made with the registry: taking it into use allocates
      // nothing. The listed records are taken over whole; the shards' lists
      // and counts start afresh. Pending: every shard, and this call until
      // it has closed them all. Relaxed: the locks and the closes below
      // publish the job's fields.
      job = shutdownJobOwner;
      job->handler = &handler;
      job->cancelJobs = cancelJobs;
      job->pending.store(kShardCount + 1, std::memory_order_relaxed);
      TakeRecordsInStartOrder(job->records);
      shutdownJob = job.get();
      // Close every shard while the locks are held, so that whoever sees
      // the shutdown begun (IsShuttingDown takes a shard lock) finds every
      // Admit refusing. A shard with no job left is drained at once;
      // otherwise its last job drains it. Neither reaches the handler here:
      // this call's own count is still pending.
      for (Shard& shard : shards) {
        if (shard.admitted.fetch_add(kClosed, std::memory_order_acq_rel) == 0) ShardDrained(shard);
      }
    }
  }
  if (job == nullptr) {
    handler.Completed(MakeTracedError(
        kNoResultYet, Common::GetLocalizedText(Catalogue::kRegistryShutDownAlready), kShutdownTag));
    return nullptr;
  }

  // `job` keeps the shutdown job (and its list) alive below, even if the
  // last record completes meanwhile. This call's own count goes last, so
  // that the registry is still there while it cancels.
  if (cancelJobs) {
    for (RecordEntry* entry = job->records.Front(); entry != nullptr; entry = entry->next) {
      entry->record->Cancel();
    }
  }
  CountOffShutdown();
  return job;
}

uint64_t JobRegistryBase::GetCount() {
  const AllShardsLock locked(*this);
  uint64_t count = 0;
  for (const Shard& shard : shards) count += shard.count;
  return count;
}

bool JobRegistryBase::IsShuttingDown() {
  Common::MutexLock guard(shards[0].lock);
  return shutdownJob != nullptr;
}

}  // namespace Async::Detail
