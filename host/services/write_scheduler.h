// HostServices::WriteScheduler: when and where the host's object registry
// performs the writes it accepts, and how each one ends.
//
//   HostServices::WriteScheduler scheduler(2);          // two worker threads
//   std::shared_ptr<HostServices::PendingWrite> write = scheduler.Submit(
//       HostServices::WriteKind::kUpdate,
//       [&] { return store.Update(key, patch); },        // perform
//       [&](const Common::Error& result) { handler.Completed(result); });
//   write->Cancel();                                    // before it is performed: cancelled
//   scheduler.Drain();                                  // every write completed
//
// By default every write is performed on a worker thread as soon as one is
// free, and its completion runs right after on the same thread. A planner
// chooses otherwise per write: perform and complete inline (before Submit
// returns, on the submitting thread), wait a while first, fail with a chosen
// error instead of performing, or complete as cancelled. Writes are numbered
// from 1 in the order they are submitted, registrations and updates alike.
//
// A batcher groups the writes: a worker then takes every write that is due
// (up to a limit) at once and performs them inside one call of the batcher,
// which makes them durable as one (RegistryStore::Batch, group commit), and
// completes them afterwards in order. When the batcher returns a failure,
// every write of the batch that was performed with Success completes with
// that failure instead. Writes performed inline are not grouped.
//
// A cancelled write (Cancel before it is performed, or the kCancel plan)
// completes with the async module's cancellation code 0x00F90002 and is not
// performed; Cancel after that has no effect. Every submitted write
// completes exactly once. A perform that throws std::bad_alloc completes
// with kRegistryOutOfMemoryCode, one that throws Common::Error with that
// error, one that throws another standard exception with
// kRegistryUnexpectedFailureCode. Exceptions out of a completion are caught and counted, so that
// they never end a worker thread.
//
// Thread safety: every operation may be called from any thread. A write
// performed inline takes no lock of the scheduler's while no planner is
// set: it is numbered with one atomic increment and counted in per-thread
// slots (thread_spread.h), so inline writers from several threads write no
// common line but the number. The destructor waits for every accepted
// write to complete (delayed ones included) and joins the workers; a host
// drains the scheduler before it unloads the module whose code the
// completions call.
#ifndef HOST_SERVICES_WRITE_SCHEDULER_H_
#define HOST_SERVICES_WRITE_SCHEDULER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/error.h"
#include "host/por/host_block_pool.h"
#include "host/services/thread_spread.h"

namespace HostServices {

enum class WriteKind { kRegister, kUpdate };

// Where a write is performed and completed.
enum class Completion { kWorker, kInline };

// How a write ends.
enum class Outcome {
  kPerform,  // performed; its result is the completion's
  kFail,     // not performed; completes with JobPlan::failure
  kCancel,   // not performed; completes as cancelled
};

// What to do with one write; built fluently from the default (on a worker,
// at once, performed):
//   JobPlan().Inline()   JobPlan().After(5ms)   JobPlan().Fail(error)
//   JobPlan().Cancel()
struct JobPlan {
  JobPlan Inline() const { return With(&JobPlan::completion, Completion::kInline); }
  JobPlan OnWorker() const { return With(&JobPlan::completion, Completion::kWorker); }
  JobPlan After(std::chrono::microseconds wait) const { return With(&JobPlan::delay, wait); }
  JobPlan Fail(const Common::Error& error = {}) const {
    JobPlan plan = With(&JobPlan::outcome, Outcome::kFail);
    plan.failure = error;
    return plan;
  }
  JobPlan Cancel() const { return With(&JobPlan::outcome, Outcome::kCancel); }

  Completion completion = Completion::kWorker;
  // Waited before the write is performed (on the submitting thread when
  // inline).
  std::chrono::microseconds delay{0};
  Outcome outcome = Outcome::kPerform;
  // The result of a kFail write; Success stands for an error of
  // kInjectedFailureCode.
  Common::Error failure;

 private:
  template <class Field, class Value>
  JobPlan With(Field JobPlan::*field, Value value) const {
    JobPlan plan = *this;
    plan.*field = value;
    return plan;
  }
};

struct WriteTicket {
  uint64_t sequence;  // from 1
  WriteKind kind;
};

// Called on the submitting thread, once per write, before it is scheduled.
using Planner = std::function<JobPlan(const WriteTicket& ticket)>;

// Called on a worker with a function that performs the writes of one batch;
// returns Success, or the failure that undid them all.
using Batcher = std::function<Common::Error(const std::function<void()>& performAll)>;

class PendingWrite {
 public:
  using Perform = std::function<Common::Error()>;
  using Complete = std::function<void(const Common::Error& result)>;

  PendingWrite(WriteTicket ticket, JobPlan plan, Perform perform, Complete complete)
      : ticket_(ticket),
        plan_(std::move(plan)),
        perform_(std::move(perform)),
        complete_(std::move(complete)) {}
  // A write whose ticket and plan the scheduler sets when it is submitted.
  PendingWrite(Perform perform, Complete complete)
      : PendingWrite({}, {}, std::move(perform), std::move(complete)) {}

  PendingWrite(const PendingWrite&) = delete;
  PendingWrite& operator=(const PendingWrite&) = delete;

  const WriteTicket& Ticket() const { return ticket_; }
  // Asks the write to stop: unless it is being or has been performed, it
  // completes as cancelled. Returns at once; never throws.
  void Cancel() noexcept;
  // Whether the write has completed (its completion has returned).
  bool Completed() const { return state_.load(std::memory_order_acquire) == State::kCompleted; }

 private:
  friend class WriteScheduler;
  enum class State { kWaiting, kCancelRequested, kRunning, kCompleted };

  // Set once, before the write is scheduled; read-only afterwards.
  WriteTicket ticket_;
  JobPlan plan_;
  Perform perform_;
  Complete complete_;
  std::atomic<State> state_{State::kWaiting};
};

class WriteScheduler {
 public:
  explicit WriteScheduler(unsigned workers = 2);
  ~WriteScheduler();

  WriteScheduler(const WriteScheduler&) = delete;
  WriteScheduler& operator=(const WriteScheduler&) = delete;

  // Replaces the planner; an empty one goes back to the default plan.
  void SetPlanner(Planner planner);
  // Sets the batcher and the most writes a batch takes; an empty batcher
  // goes back to one write at a time.
  void SetBatcher(Batcher batcher, size_t largestBatch = 1024);

  // Accepts a write and schedules it by its plan. Returns the pending write
  // (already completed when the plan says inline). Throws std::bad_alloc
  // when it cannot accept the write; nothing is then performed or completed.
  std::shared_ptr<PendingWrite> Submit(WriteKind kind, PendingWrite::Perform perform,
                                       PendingWrite::Complete complete);
  // The same for a write its caller made (for instance inside the job that
  // stands for it, so that both take one allocation): `write` must be new,
  // never submitted before. Its ticket and plan are set here.
  void Submit(WriteKind kind, const std::shared_ptr<PendingWrite>& write);

  // Waits until every write submitted so far has completed. Must not be
  // called while the workers are paused with writes queued.
  void Drain();

  // Pause holds the workers: from its return until Resume no worker takes a
  // queued write, so a test can act on a write (cancel it, return from the
  // call that submitted it) before it is performed, whatever the machine's
  // load. Writes performed inline are not held; destruction ends the pause.
  void Pause();
  void Resume();

  // Counters, for tests and reports. Submitted counts the writes numbered,
  // a Submit that threw included; the completion counts are exact once the
  // writes they count have completed (they add up per-thread slots).
  uint64_t Submitted() const { return lastSequence_.load(); }
  uint64_t CompletionsBegun() const { return completionsBegun_.Sum(); }
  uint64_t CompletionsEnded() const { return completionsEnded_.Sum(); }
  uint64_t CompletionExceptions() const { return completionExceptions_.load(); }
  // The most writes outstanding (numbered, not yet done) seen when a write
  // was queued for the workers. An inline write never has more than itself
  // outstanding on its thread, so the inline path leaves the peak alone.
  uint64_t PeakPending() const { return peakPending_.load(std::memory_order_relaxed); }

 private:
  using Clock = std::chrono::steady_clock;

  void Work();
  // Performs (or not) and completes `write`, releases this reference to it,
  // then counts it done.
  void Execute(std::shared_ptr<PendingWrite> write);
  // The same for the writes of one batch, performed inside `batcher`.
  void ExecuteBatch(std::vector<std::shared_ptr<PendingWrite>>& writes, const Batcher& batcher);
  // Marks `write` running; true when it is to be performed, else `result`
  // is what it completes with.
  static bool Start(PendingWrite& write, Common::Error& result);
  // Completes `write` with `result`, releases it, counts it done.
  void Finish(std::shared_ptr<PendingWrite> write, Common::Error result);
  // Under mutex_: whether to wake an idle worker for the queued writes (and
  // if so, a wake is now on its way).
  bool WakeIdleWorker();
  // Counts one numbered write done and wakes the drainers.
  void CountDone();
  // Under mutex_: raises the peak of outstanding writes to the current count.
  void NotePending();
  // Whether every write numbered so far has been counted done.
  bool AllDone() const;

  std::mutex mutex_;
  std::condition_variable wake_;      // workers: a write is due, or stopping
  std::condition_variable drained_;   // Drain: nothing outstanding
  Planner planner_;                   // guarded by mutex_
  Batcher batcher_;                   // guarded by mutex_
  size_t largestBatch_ = 1;           // guarded by mutex_
  std::atomic<bool> planned_{false};  // planner_ is set; written under mutex_
  // Due time and sequence -> write; guarded by mutex_. Its entries are made
  // by the submitting thread and freed by a worker: from the host's block
  // pool, which hands such blocks back to their maker.
  using QueueKey = std::pair<Clock::time_point, uint64_t>;
  std::map<QueueKey, std::shared_ptr<PendingWrite>, std::less<QueueKey>,
           PorHost::PooledAllocator<std::pair<const QueueKey, std::shared_ptr<PendingWrite>>>>
      queue_;
  bool stopping_ = false;  // guarded by mutex_
  bool paused_ = false;    // guarded by mutex_
  // Workers waiting for a write, and whether one of them has been woken and
  // has not yet run; guarded by mutex_. A write queued while a wake is on
  // its way wakes no one more: the woken worker takes every write that is
  // due, and wakes another idle one whenever more are due than it took.
  unsigned idle_ = 0;
  bool waking_ = false;
  // Writes are numbered before they count as submitted, and counted done
  // after they completed: none is outstanding when done equals the last
  // number. Drain waits under mutex_; a write that ends while drainers_ is
  // not 0 wakes them under mutex_.
  std::atomic<uint64_t> lastSequence_{0};
  SpreadCounter done_;
  std::atomic<uint64_t> drainers_{0};
  SpreadCounter completionsBegun_;
  SpreadCounter completionsEnded_;
  std::atomic<uint64_t> completionExceptions_{0};
  // Written under mutex_ only; relaxed: a lone figure for reports.
  std::atomic<uint64_t> peakPending_{0};
  std::vector<std::thread> workers_;
};

}  // namespace HostServices

#endif  // HOST_SERVICES_WRITE_SCHEDULER_H_
