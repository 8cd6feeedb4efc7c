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
  return Common::Error(kJobCancelledCode, "The write was cancelled before it was performed.", kCancelledTag);
}

Common::Error Perform(const PendingWrite::Perform& perform) {
  try {
    return perform();
  } catch (const Common::Error& error) {
    return error;
  } catch (const std::bad_alloc&) {
    return Common::Error(kRegistryOutOfMemoryCode, "The registry ran out of memory.", kOutOfMemoryTag);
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
}

std::shared_ptr<PendingWrite> WriteScheduler::Submit(WriteKind kind, PendingWrite::Perform perform,
                                                     PendingWrite::Complete complete) {
  auto write = std::make_shared<PendingWrite>(std::move(perform), std::move(complete));
  Submit(kind, write);
  return write;
}

void WriteScheduler::Submit(WriteKind kind, const std::shared_ptr<PendingWrite>& write) {
  std::unique_lock<std::mutex> lock(mutex_);
  const WriteTicket ticket{++lastSequence_, kind};
  Planner planner = planner_;
  lock.unlock();
  write->ticket_ = ticket;
  write->plan_ = planner ? planner(ticket) : JobPlan{};
  const JobPlan& plan = write->plan_;

  lock.lock();
  const bool inline_ = plan.completion == Completion::kInline || workers_.empty();
  if (!inline_) {
    queue_.emplace(std::make_pair(Clock::now() + plan.delay, ticket.sequence), write);
  }
  ++outstanding_;
  submitted_.fetch_add(1);
  lock.unlock();

  if (inline_) {
    if (plan.delay.count() > 0) std::this_thread::sleep_for(plan.delay);
    Execute(write);
  } else {
    wake_.notify_one();
  }
}

void WriteScheduler::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  drained_.wait(lock, [this] { return outstanding_ == 0; });
}

void WriteScheduler::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) return;
      wake_.wait(lock);
      continue;
    }
    const auto next = queue_.begin();
    // A copy: the entry may go while this worker waits.
    const Clock::time_point due = next->first.first;
    if (due > Clock::now()) {
      wake_.wait_until(lock, due);
      continue;
    }
    std::shared_ptr<PendingWrite> write = std::move(next->second);
    queue_.erase(next);
    lock.unlock();
    Execute(std::move(write));
    lock.lock();
  }
}

void WriteScheduler::Execute(std::shared_ptr<PendingWrite> shared) {
  using State = PendingWrite::State;
  PendingWrite& write = *shared;
  State seen = State::kWaiting;
  const bool cancelled =
      !write.state_.compare_exchange_strong(seen, State::kRunning, std::memory_order_acq_rel) &&
      seen == State::kCancelRequested;
  write.state_.store(State::kRunning, std::memory_order_release);

  {
    // Everything of the write, its result included, is gone before it
    // counts as done: once Drain returns, the scheduler holds nothing of it.
    Common::Error result;
    if (cancelled || write.plan_.outcome == Outcome::kCancel) {
      result = Cancelled();
    } else if (write.plan_.outcome == Outcome::kFail) {
      result = write.plan_.failure.IsFailure()
                   ? write.plan_.failure
                   : Common::Error(kInjectedFailureCode, "The registry was told to fail this write.", kInjectedTag);
    } else {
      result = Perform(write.perform_);
    }
    write.perform_ = nullptr;

    completionsBegun_.fetch_add(1);
    try {
      write.complete_(result);
    } catch (...) {
      // A host thread must survive whatever a completion throws.
      completionExceptions_.fetch_add(1);
    }
    write.complete_ = nullptr;
    completionsEnded_.fetch_add(1);
    write.state_.store(State::kCompleted, std::memory_order_release);
    shared.reset();
  }

  std::lock_guard<std::mutex> lock(mutex_);
  if (--outstanding_ == 0) drained_.notify_all();
}

}  // namespace HostServices
