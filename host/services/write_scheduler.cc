#include "host/services/write_scheduler.h"

#include <exception>
#include <new>

#include "common/line_tag.h"
#include "host/services/registry_errors.h"

namespace HostServices {

namespace {

constexpr char kFile[] = "host/services/write_scheduler";
constexpr Common::LineTag kInjectedTag = Common::MakeLineTag(kFile, "Execute", 1);
constexpr Common::LineTag kCancelledTag = Common::MakeLineTag(kFile, "Execute", 2);
constexpr Common::LineTag kOutOfMemoryTag = Common::MakeLineTag(kFile, "Execute", 3);
constexpr Common::LineTag kUnexpectedTag = Common::MakeLineTag(kFile, "Execute", 4);

Common::Error Cancelled() {
  return Common::Error(kJobCancelledCode, "The write was cancelled before it was performed.",
                       kCancelledTag);
}

Common::Error Perform(const PendingWrite::Perform& perform) {
  try {
    return perform();
  } catch (const Common::Error& error) {
    return error;
  } catch (const std::bad_alloc&) {
    return Common::Error(kRegistryOutOfMemoryCode, "The registry ran out of memory.",
                         kOutOfMemoryTag);
  } catch (const std::exception& failure) {
    return Common::Error(kRegistryUnexpectedFailureCode, failure.what(), kUnexpectedTag);
  }
}

}  // namespace

void PendingWrite::Cancel() noexcept {
  State expected = State::kWaiting;
  state_.compare_exchange_strong(expected, State::kCancelRequested, std::memory_order_acq_rel);
}

WriteScheduler::WriteScheduler(unsigned workers) {
  workers_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
}

WriteScheduler::~WriteScheduler() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  // Without workers, queued writes are completed here.
  while (!queue_.empty()) {
    std::shared_ptr<PendingWrite> write = std::move(queue_.begin()->second);
    queue_.erase(queue_.begin());
    Execute(std::move(write));
  }
}

void WriteScheduler::SetPlanner(Planner planner) {
  std::lock_guard<std::mutex> lock(mutex_);
  planner_ = std::move(planner);
  planned_.store(static_cast<bool>(planner_), std::memory_order_release);
}

void WriteScheduler::SetBatcher(Batcher batcher, size_t largestBatch) {
  std::lock_guard<std::mutex> lock(mutex_);
  batcher_ = std::move(batcher);
  largestBatch_ = largestBatch == 0 ? 1 : largestBatch;
}

std::shared_ptr<PendingWrite> WriteScheduler::Submit(WriteKind kind, PendingWrite::Perform perform,
                                                     PendingWrite::Complete complete) {
  auto write = std::make_shared<PendingWrite>(std::move(perform), std::move(complete));
  Submit(kind, write);
  return write;
}

void WriteScheduler::Submit(WriteKind kind, const std::shared_ptr<PendingWrite>& write) {
  const WriteTicket ticket{lastSequence_.fetch_add(1) + 1, kind};
  bool inline_ = workers_.empty();
  bool wake = false;
  try {
    write->ticket_ = ticket;
    if (planned_.load(std::memory_order_acquire)) {
      std::unique_lock<std::mutex> lock(mutex_);
      Planner planner = planner_;
      lock.unlock();
      write->plan_ = planner ? planner(ticket) : JobPlan{};
    }
    const JobPlan& plan = write->plan_;
    inline_ = inline_ || plan.completion == Completion::kInline;
    if (!inline_) {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.emplace(std::make_pair(Clock::now() + plan.delay, ticket.sequence), write);
      NotePending();
      wake = WakeIdleWorker();
    }
  } catch (...) {
    // Not accepted after all: the number counts as done, so that Drain does
    // not wait for a write that never comes.
    CountDone();
    throw;
  }
  if (inline_) {
    if (write->plan_.delay.count() > 0) std::this_thread::sleep_for(write->plan_.delay);
    Execute(write);
  } else if (wake) {
    wake_.notify_one();
  }
}

void WriteScheduler::NotePending() {
  // Done is read before the last number, so the difference never goes below
  // zero: every write counted done was numbered by then.
  const uint64_t done = done_.Sum();
  const uint64_t pending = lastSequence_.load() - done;
  if (pending > peakPending_.load(std::memory_order_relaxed))
    peakPending_.store(pending, std::memory_order_relaxed);
}

bool WriteScheduler::AllDone() const {
  // The numbers only grow, and a write is done only after it was numbered:
  // done read between two equal readings of the last number, and equal to
  // it, means every write numbered by then was done.
  const uint64_t before = lastSequence_.load();
  const uint64_t done = done_.Sum();
  return done == before && lastSequence_.load() == before;
}

void WriteScheduler::Drain() {
  drainers_.fetch_add(1);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    drained_.wait(lock, [this] { return AllDone(); });
  }
  drainers_.fetch_sub(1);
}

void WriteScheduler::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const bool empty = queue_.empty();
    if (empty && stopping_) return;
    // A copy: the entry may go while this worker waits.
    const Clock::time_point due = empty ? Clock::time_point() : queue_.begin()->first.first;
    const bool held = paused_ && !stopping_;
    if (empty || held || due > Clock::now()) {
      ++idle_;
      if (empty || held) {
        wake_.wait(lock);
      } else {
        wake_.wait_until(lock, due);
      }
      --idle_;
      waking_ = false;
      continue;
    }
    if (batcher_) {
      // Every write that is due, up to the limit, in one batch.
      const Batcher batcher = batcher_;
      std::vector<std::shared_ptr<PendingWrite>> batch;
      const Clock::time_point now = Clock::now();
      while (!queue_.empty() && batch.size() < largestBatch_ &&
             queue_.begin()->first.first <= now) {
        batch.push_back(std::move(queue_.begin()->second));
        queue_.erase(queue_.begin());
      }
      const bool wakeAnother = WakeIdleWorker();
      lock.unlock();
      if (wakeAnother) wake_.notify_one();
      ExecuteBatch(batch, batcher);
      lock.lock();
      continue;
    }
    std::shared_ptr<PendingWrite> write = std::move(queue_.begin()->second);
    queue_.erase(queue_.begin());
    // More is due: another idle worker takes the next write meanwhile.
    const bool wakeAnother = WakeIdleWorker();
    lock.unlock();
    if (wakeAnother) wake_.notify_one();
    Execute(std::move(write));
    lock.lock();
  }
}

void WriteScheduler::Pause() {
  // A worker that took a write before this returns may still perform it;
  // one that looks at the queue afterwards sees the pause.
  std::lock_guard<std::mutex> lock(mutex_);
  paused_ = true;
}

void WriteScheduler::Resume() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = false;
  }
  wake_.notify_all();
}

bool WriteScheduler::WakeIdleWorker() {
  if (queue_.empty() || idle_ == 0 || waking_ || paused_) return false;
  waking_ = true;
  return true;
}

bool WriteScheduler::Start(PendingWrite& write, Common::Error& result) {
  using State = PendingWrite::State;
  State seen = State::kWaiting;
  const bool cancelled =
      !write.state_.compare_exchange_strong(seen, State::kRunning, std::memory_order_acq_rel) &&
      seen == State::kCancelRequested;
  write.state_.store(State::kRunning, std::memory_order_release);
  if (cancelled || write.plan_.outcome == Outcome::kCancel) {
    result = Cancelled();
    return false;
  }
  if (write.plan_.outcome == Outcome::kFail) {
    result = write.plan_.failure.IsFailure()
                 ? write.plan_.failure
                 : Common::Error(kInjectedFailureCode, "The registry was told to fail this write.",
                                 kInjectedTag);
    return false;
  }
  return true;
}

void WriteScheduler::Execute(std::shared_ptr<PendingWrite> shared) {
  Common::Error result;
  if (Start(*shared, result)) result = Perform(shared->perform_);
  Finish(std::move(shared), std::move(result));
}

void WriteScheduler::ExecuteBatch(std::vector<std::shared_ptr<PendingWrite>>& writes,
                                  const Batcher& batcher) {
  // Each write's result, and whether the batch performs it.
  struct Outcome {
    Common::Error result;
    bool performed = false;
  };
  std::vector<Outcome> outcomes(writes.size());
  bool any = false;
  for (size_t i = 0; i < writes.size(); ++i) {
    outcomes[i].performed = Start(*writes[i], outcomes[i].result);
    any = any || outcomes[i].performed;
  }
  if (any) {
    Common::Error failure;
    try {
      failure = batcher([&] {
        for (size_t i = 0; i < writes.size(); ++i) {
          if (outcomes[i].performed) outcomes[i].result = Perform(writes[i]->perform_);
        }
      });
    } catch (const std::bad_alloc&) {
      failure = Common::Error(kRegistryOutOfMemoryCode, "The registry ran out of memory.",
                              kOutOfMemoryTag);
    } catch (...) {
      failure = Common::Error(kRegistryUnexpectedFailureCode,
                              "The registry failed a batch of writes.", kUnexpectedTag);
    }
    // The batch was undone: what it reported done is not.
    if (failure.IsFailure()) {
      for (Outcome& outcome : outcomes) {
        if (outcome.performed && outcome.result.IsSuccess()) outcome.result = failure;
      }
    }
  }
  for (size_t i = 0; i < writes.size(); ++i) {
    Common::Error result = std::move(outcomes[i].result);
    outcomes[i].result = Common::Success;
    Finish(std::move(writes[i]), std::move(result));
  }
}

void WriteScheduler::Finish(std::shared_ptr<PendingWrite> shared, Common::Error result) {
  using State = PendingWrite::State;
  {
    // Everything of the write, its result included, is gone before it
    // counts as done: once Drain returns, the scheduler holds nothing of it.
    PendingWrite& write = *shared;
    write.perform_ = nullptr;
    completionsBegun_.Add();
    try {
      write.complete_(result);
    } catch (...) {
      // A host thread must survive whatever a completion throws.
      completionExceptions_.fetch_add(1);
    }
    write.complete_ = nullptr;
    completionsEnded_.Add();
    write.state_.store(State::kCompleted, std::memory_order_release);
    result = Common::Success;
    shared.reset();
  }

  CountDone();
}

void WriteScheduler::CountDone() {
  // Sequentially consistent, both here and in Drain: either this count is
  // seen by a drainer's check, or the drainer is seen here.
  done_.Add();
  // Only the write that makes everything done wakes the drainers: the last
  // write to be counted sees every count before its own (sequentially
  // consistent adds and sums), so one of the writes ending last finds
  // AllDone true.
  if (drainers_.load() != 0 && AllDone()) {
    std::lock_guard<std::mutex> lock(mutex_);
    drained_.notify_all();
  }
}

}  // namespace HostServices
