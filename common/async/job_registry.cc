// Recording jobs, routing their results, and shutting the registry down.
#include "common/async/job_registry.h"

#include <sched.h>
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

// The system-wide monotonic clock in nanoseconds: the order of recording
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

JobRegistryBase::Shard& JobRegistryBase::CurrentShard() noexcept {
  // The thread may move to another processor at any time; that only costs
  // it a lock that another thread may want too.
  const int cpu = sched_getcpu();
  return shards[cpu < 0 ? 0 : static_cast<unsigned>(cpu) % kShardCount];
}

uint64_t JobRegistryBase::TakeRecordsInStartOrder(RecordList& merged) noexcept {
  uint64_t taken = 0;
  for (Shard& shard : shards) {
    taken += shard.count;
    shard.count = 0;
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

std::shared_ptr<Job> JobRegistryBase::Perform(Action& action,
                                              std::shared_ptr<ExecutionRecord> record) {
  ExecutionRecord& r = *record;
  // The client's pointer shares ownership of the record: it keeps the record
  // alive however early the job completes.
  std::shared_ptr<Job> jobSide(record, static_cast<BaseJob*>(&r));

  Shard& shard = CurrentShard();
  shard.lock.Lock();
  if (shutdownJob == nullptr) {
    // Read under the lock, so that the shard's readings are in list order.
    r.entry.recorded = MonotonicNanoseconds();
    r.entry.record = std::move(record);
    shard.records.PushBack(r.entry);
    r.node = &r.entry;
    r.shard = &shard;
    ++shard.count;
    shard.lock.Unlock();
    // The job may complete, and be unregistered, before Run returns.
    r.control.Run(action, &r, &owner);
    return jobSide;
  }
  shard.lock.Unlock();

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
  return jobSide;
}

void JobRegistryBase::Unregister(ExecutionRecord& record) {
  // The list's reference is released only after the lock: dropping it may
  // destroy the record and with it the client's handler, which is the
  // client's code.
  //
  // `shard` was set by Perform before the job ran; whoever completes the job
  // has seen it through the job's own hand-off to its thread.
  std::shared_ptr<ExecutionRecord> released;
  ShutdownJob* shutdown;
  Shard& shard = *record.shard;
  shard.lock.Lock();
  shutdown = shutdownJob;
  if (shutdown == nullptr && record.node != nullptr) {
    released = shard.records.Remove(*record.node);
    record.node = nullptr;
    --shard.count;
  }
  shard.lock.Unlock();

  // During a shutdown the entries stay in the shutdown job's list; the last
  // job counted off calls the shutdown handler. acq_rel: every completer's
  // release orders its work before the decrement, and the last one's
  // acquire makes all of it visible before the handler runs.
  if (shutdown != nullptr && shutdown->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    shutdown->handler->Completed(Common::Success);
  }
  // The registry (and the pool around it) may be gone from here on.
}

std::shared_ptr<Job> JobRegistryBase::Shutdown(ActionHandler& handler, bool cancelJobs) {
  std::shared_ptr<ShutdownJob> job;
  {
    const AllShardsLock locked(*this);
    if (shutdownJob == nullptr) {
      // The job was made with the registry: taking it into use allocates
      // nothing. The records are taken over whole; the shards' lists and
      // counts start afresh and stay empty, since every later job is
      // refused. Relaxed: the locks publish the job's fields to the
      // completing jobs.
      job = shutdownJobOwner;
      job->handler = &handler;
      job->cancelJobs = cancelJobs;
      job->pending.store(TakeRecordsInStartOrder(job->records), std::memory_order_relaxed);
      shutdownJob = job.get();
    }
  }
  if (job == nullptr) {
    handler.Completed(MakeTracedError(
        kNoResultYet, Common::GetLocalizedText(Catalogue::kRegistryShutDownAlready), kShutdownTag));
    return nullptr;
  }

  // `job` keeps the shutdown job (and its list) alive below, even if the
  // last record completes meanwhile and the registry is destroyed.
  if (job->records.Empty()) {
    handler.Completed(Common::Success);
  } else if (cancelJobs) {
    for (RecordEntry* entry = job->records.Front(); entry != nullptr; entry = entry->next) {
      entry->record->Cancel();
    }
  }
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
