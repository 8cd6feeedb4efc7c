/*
 * Exercises the write scheduler with small callbacks that record what became of each write: how
 * often it was performed and completed, on which thread and with what code. Planners steer writes
 * to a worker, inline, into a delay, a failure or a cancellation, while Pause and Resume fix what
 * is queued before a worker looks. Results of writes done on workers are read only after Drain or
 * the scheduler's destructor, which wait for the completions. The callbacks refer to locals of the
 * test, so those locals must live until the writes using them have completed.
 */
#include "host/services/write_scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/line_tag.h"
#include "host/services/registry_errors.h"

namespace {

using namespace std::chrono_literals;
using HostServices::Completion;
using HostServices::JobPlan;
using HostServices::WriteKind;
using HostServices::WriteScheduler;
using HostServices::WriteTicket;

const Common::Error kGiven(0x00FC7777, "given",
                           Common::MakeLineTag("host/services/write_scheduler_test", "T", 1));

// What happened to one write.
struct Trace {
  // The counters are atomic because a worker may raise them while the test looks on. The thread
  // ids and the code are plain fields, so for a write done on a worker read them only after Drain
  // or destruction. The atomics also make a Trace impossible to copy or move, so a vector of them
  // gets its full size when it is made.
  std::atomic<int> performed{0};
  std::atomic<int> completed{0};
  std::thread::id performThread;
  std::thread::id completeThread;
  uint32_t code = 0;
};

// Submits an update that records into `trace` and performs with `result`. The trace is held by
// reference and must outlive the write; `result` is copied into the callback.
std::shared_ptr<HostServices::PendingWrite> Submit(WriteScheduler& scheduler, Trace& trace,
                                                   Common::Error result = {}) {
  return scheduler.Submit(
      WriteKind::kUpdate,
      [&trace, result] {
        trace.performThread = std::this_thread::get_id();
        ++trace.performed;
        return result;
      },
      [&trace](const Common::Error& error) {
        trace.completeThread = std::this_thread::get_id();
        trace.code = error.GetCode();
        // Raised last, so whoever sees the count also finds the thread id and code already
        // written.
        ++trace.completed;
      });
}

TEST(WriteSchedulerTest, PlansDecideWhereAndHowAWriteEnds) {
  struct Case {
    const char* name;
    JobPlan plan;
    int performed;
    uint32_t code;
    // Whether the completion is expected on the thread that called Submit.
    bool onCaller;
  };
  const Case cases[] = {
      {"default: performed on a worker", JobPlan(), 1, 0, false},
      {"inline", JobPlan().Inline(), 1, 0, true},
      {"inline and delayed", JobPlan().Inline().After(2ms), 1, 0, true},
      {"delayed on a worker", JobPlan().After(2ms), 1, 0, false},
      {"failed with a given error", JobPlan().Fail(kGiven), 0, 0x00FC7777, false},
      {"failed without a given error", JobPlan().Inline().Fail(), 0,
       HostServices::kInjectedFailureCode, true},
      {"cancelled", JobPlan().Cancel(), 0, HostServices::kJobCancelledCode, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new scheduler per case, so no plan or count carries over to the next one.
    WriteScheduler scheduler(2);
    scheduler.SetPlanner([&c](const WriteTicket&) { return c.plan; });
    Trace trace;

    auto write = Submit(scheduler, trace);
    // Only inline cases are checked this early: a worker may or may not have finished by now, so a
    // check either way would depend on timing.
    if (c.onCaller) {
      EXPECT_TRUE(write->Completed()) << "inline writes complete before Submit returns";
    }
    scheduler.Drain();

    EXPECT_TRUE(write->Completed());
    EXPECT_EQ(trace.performed.load(), c.performed);
    EXPECT_EQ(trace.completed.load(), 1);
    EXPECT_EQ(trace.code, c.code);
    // Compares two truth values, so it also fails when a write meant for a worker completes on the
    // submitting thread.
    EXPECT_EQ(trace.completeThread == std::this_thread::get_id(), c.onCaller);
    // A write that was not performed leaves performThread at its default id, which matches no
    // running thread.
    if (c.performed == 1) {
      EXPECT_EQ(trace.performThread, trace.completeThread);
    }
  }
}

TEST(WriteSchedulerTest, PlannerSeesEveryWriteNumberedInOrder) {
  WriteScheduler scheduler(1);
  std::vector<WriteTicket> tickets;
  scheduler.SetPlanner([&](const WriteTicket& ticket) {
    // Needs no lock: the planner runs on the submitting thread, and both submissions come from
    // this one.
    tickets.push_back(ticket);
    return JobPlan().Inline();
  });
  Trace a, b;
  scheduler.Submit(
      WriteKind::kRegister, [] { return Common::Error(); },
      [&](const Common::Error&) { ++a.completed; });
  Submit(scheduler, b);

  ASSERT_EQ(tickets.size(), 2u);
  EXPECT_EQ(tickets[0].sequence, 1u);
  EXPECT_EQ(tickets[0].kind, WriteKind::kRegister);
  EXPECT_EQ(tickets[1].sequence, 2u);
  EXPECT_EQ(tickets[1].kind, WriteKind::kUpdate);
}

TEST(WriteSchedulerTest, CancelBeforePerformingCancelsAndAfterwardsChangesNothing) {
  WriteScheduler scheduler(1);
  Trace early;
  // Without the pause the worker could perform the write before Cancel reaches it. Resume has to
  // come before Drain, which would otherwise wait for a write that no worker may take.
  scheduler.Pause();
  auto cancelled = Submit(scheduler, early);
  cancelled->Cancel();
  scheduler.Resume();
  scheduler.Drain();
  EXPECT_EQ(early.performed.load(), 0);
  EXPECT_EQ(early.code, HostServices::kJobCancelledCode);

  Trace late;
  // Performed with an error rather than Success, so the code checked below shows that the late
  // Cancel left the write's own result in place.
  auto done = Submit(scheduler, late, kGiven);
  scheduler.Drain();
  done->Cancel();
  EXPECT_EQ(late.performed.load(), 1);
  EXPECT_EQ(late.completed.load(), 1);
  EXPECT_EQ(late.code, 0x00FC7777u);
}

// One worker and no batcher make the order of `codes` predictable: the queue is sorted by due
// time, then sequence. Five writes leave four codes, because the fourth write's completion throws
// instead of recording; the final 0 shows that the worker went on to the fifth.
TEST(WriteSchedulerTest, ThrowingPerformAndCompletionNeverEndAWorker) {
  WriteScheduler scheduler(1);
  std::vector<uint32_t> codes;
  std::mutex mutex;
  auto record = [&](const Common::Error& error) {
    std::lock_guard<std::mutex> lock(mutex);
    codes.push_back(error.GetCode());
  };
  scheduler.Submit(
      WriteKind::kUpdate, []() -> Common::Error { throw std::bad_alloc(); }, record);
  scheduler.Submit(
      WriteKind::kUpdate, []() -> Common::Error { throw kGiven; }, record);
  scheduler.Submit(
      WriteKind::kUpdate, []() -> Common::Error { throw std::runtime_error("odd"); }, record);
  scheduler.Submit(
      WriteKind::kUpdate, [] { return Common::Error(); },
      [](const Common::Error&) { throw std::runtime_error("completion"); });
  scheduler.Submit(
      WriteKind::kUpdate, [] { return Common::Error(); }, record);
  scheduler.Drain();

  EXPECT_EQ(codes, (std::vector<uint32_t>{HostServices::kRegistryOutOfMemoryCode, 0x00FC7777,
                                          HostServices::kRegistryUnexpectedFailureCode, 0}));
  EXPECT_EQ(scheduler.CompletionExceptions(), 1u);
}

TEST(WriteSchedulerTest, ManySubmittersEachWriteCompletesOnce) {
  constexpr int kThreads = 8;
  constexpr int kWrites = 500;
  std::atomic<int> completions{0};
  // One slot per write, at t * kWrites + i: thread 2's write 7 uses slot 1007. Declared outside
  // the block so that the slots outlive the scheduler.
  std::vector<std::atomic<int>> perWrite(kThreads * kWrites);
  {
    WriteScheduler scheduler(3);
    // Every third write inline, the rest on the workers.
    scheduler.SetPlanner([](const WriteTicket& ticket) {
      // Of the 4000 numbers, 1333 are divisible by 3, so both paths run side by side. Which
      // thread's writes go inline varies from run to run.
      return ticket.sequence % 3 == 0 ? JobPlan().Inline() : JobPlan();
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kWrites; ++i) {
          std::atomic<int>& slot = perWrite[t * kWrites + i];
          scheduler.Submit(
              WriteKind::kUpdate, [] { return Common::Error(); },
              [&slot, &completions](const Common::Error&) {
                ++slot;
                ++completions;
              });
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    scheduler.Drain();
    EXPECT_EQ(scheduler.Submitted(), uint64_t{kThreads * kWrites});
    EXPECT_EQ(scheduler.CompletionsEnded(), uint64_t{kThreads * kWrites});
  }
  EXPECT_EQ(completions.load(), kThreads * kWrites);
  // The total alone could hide one write completed twice and another lost; the slots tell them
  // apart.
  for (const std::atomic<int>& slot : perWrite) ASSERT_EQ(slot.load(), 1);
}

// Inline writes take no lock of the scheduler's: Drain, racing them, still
// returns only once every write numbered before it has completed, on a
// scheduler with workers and on one without.
TEST(WriteSchedulerTest, DrainRacingSubmittersWaitsForEveryEarlierWrite) {
  for (const unsigned workers : {0u, 2u}) {
    constexpr int kThreads = 4;
    constexpr int kWrites = 2000;
    std::atomic<uint64_t> completed{0};
    std::atomic<bool> submitting{true};
    // Declared after `completed`, so it is destroyed first and no completion can touch a dead
    // counter.
    WriteScheduler scheduler(workers);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kWrites; ++i) {
          scheduler.Submit(
              WriteKind::kUpdate, [] { return Common::Error(); },
              [&completed](const Common::Error&) { completed.fetch_add(1); });
        }
      });
    }
    std::thread drainer([&] {
      while (submitting.load()) {
        // Must be read before Drain, which vouches only for writes numbered by then. Others may
        // finish meanwhile, hence "at least": with 10 read here and two more submitted,
        // `completed` may be anything from 10 to 12.
        const uint64_t before = scheduler.Submitted();
        scheduler.Drain();
        ASSERT_GE(completed.load(), before) << workers << " workers";
      }
    });
    for (std::thread& thread : threads) thread.join();
    // Cleared only after the submitters have ended, so the drainer keeps racing them to the last
    // write.
    submitting.store(false);
    drainer.join();
    // The drainer's last round may have begun before the final submissions, so the exact totals
    // need one more Drain.
    scheduler.Drain();
    EXPECT_EQ(completed.load(), uint64_t{kThreads * kWrites});
    EXPECT_EQ(scheduler.CompletionsEnded(), scheduler.Submitted());
  }
}

// A write that could not be accepted (its planner threw) is never waited
// for.
TEST(WriteSchedulerTest, AWriteItsPlannerRefusedIsNotWaitedFor) {
  WriteScheduler scheduler(1);
  scheduler.SetPlanner([](const WriteTicket& ticket) -> JobPlan {
    // The refused write has already used up number 1, so the next Submit is number 2 and gets a
    // normal plan. Were number 1 left outstanding, the Drain below would never return.
    if (ticket.sequence == 1) throw std::bad_alloc();
    return JobPlan();
  });
  Trace trace;
  EXPECT_THROW(Submit(scheduler, trace), std::bad_alloc);
  Submit(scheduler, trace);
  scheduler.Drain();
  EXPECT_EQ(trace.completed.load(), 1);
}

TEST(WriteSchedulerTest, PausedWorkersTakeNoWriteUntilResumedNorHoldUpInlineWritesOrDestruction) {
  Trace queued;
  Trace inline_;
  Trace atDestruction;
  {
    WriteScheduler scheduler(2);
    scheduler.Pause();
    Submit(scheduler, queued);
    // The queued write got its plan when it was submitted, so a new planner affects only later
    // writes.
    scheduler.SetPlanner([](const WriteTicket&) { return JobPlan().Inline(); });
    Submit(scheduler, inline_);
    EXPECT_EQ(inline_.completed.load(), 1);
    // Gives the workers time to take the write if the pause did not hold them. A slow machine
    // cannot make this check fail wrongly.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(queued.performed.load(), 0) << "a paused worker took a write";

    scheduler.Resume();
    scheduler.Drain();
    EXPECT_EQ(queued.completed.load(), 1);

    // Back to the default plan; with the inline planner still set, the next write would complete
    // at once and leave nothing for the destructor.
    scheduler.SetPlanner({});
    scheduler.Pause();
    Submit(scheduler, atDestruction);
  }
  EXPECT_EQ(atDestruction.performed.load(), 1);
  EXPECT_EQ(atDestruction.completed.load(), 1);
}

TEST(WriteSchedulerTest, PeakPendingIsTheMostWritesQueuedAtOnceAndOutlivesTheDrain) {
  struct Case {
    const char* name;
    int queued;
    int inlineAfter;  // inline writes submitted after the queued ones drained
    uint64_t peak;
  };
  const Case cases[] = {
      {"nothing queued", 0, 2, 0},
      {"one queued", 1, 0, 1},
      {"five queued, then inline writes", 5, 3, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteScheduler scheduler(2);
    // Sized once for both groups, since callbacks refer to the elements: in the last case the
    // queued writes use 0 to 4 and the inline ones 5 to 7.
    std::vector<Trace> traces(static_cast<size_t>(c.queued + c.inlineAfter));
    // With the workers held, no queued write can finish early, so five submissions reach a peak of
    // exactly 5.
    scheduler.Pause();
    for (int i = 0; i < c.queued; ++i) Submit(scheduler, traces[static_cast<size_t>(i)]);
    EXPECT_EQ(scheduler.PeakPending(), c.peak);
    scheduler.Resume();
    scheduler.Drain();
    scheduler.SetPlanner([](const WriteTicket&) { return JobPlan().Inline(); });
    for (int i = 0; i < c.inlineAfter; ++i)
      Submit(scheduler, traces[static_cast<size_t>(c.queued + i)]);
    EXPECT_EQ(scheduler.PeakPending(), c.peak);
  }
}

TEST(WriteSchedulerTest, DestructionCompletesWritesStillWaiting) {
  Trace trace;
  {
    WriteScheduler scheduler(1);
    // The block ends right after Submit, well within the 20 ms delay, so the destructor normally
    // meets a write that is not yet due.
    scheduler.SetPlanner([](const WriteTicket&) { return JobPlan().After(20ms); });
    Submit(scheduler, trace);
  }
  EXPECT_EQ(trace.performed.load(), 1);
  EXPECT_EQ(trace.completed.load(), 1);
}

// With a batcher, the writes queued while the workers were held are taken
// at once: one batch performs them all, and a batch that fails turns the
// Success of each write it performed into its failure, while writes that
// were not performed, or failed on their own, keep their results.
TEST(WriteSchedulerTest, ABatcherGetsTheDueWritesAtOnceAndItsFailureEndsThemAll) {
  for (const bool batchFails : {false, true}) {
    SCOPED_TRACE(batchFails ? "the batch fails" : "the batch commits");
    // A single worker, so that no second one can take part of the queue and start another batch.
    // The 50 writes also fit the default limit of 1024.
    WriteScheduler scheduler(1);
    std::atomic<int> batches{0};
    std::atomic<int> inside{0};  // writes performed inside a batch
    std::atomic<bool> inBatch{false};
    std::atomic<int> outside{0};
    scheduler.SetBatcher([&](const std::function<void()>& performAll) {
      ++batches;
      inBatch = true;
      performAll();
      inBatch = false;
      return batchFails ? kGiven : Common::Error();
    });
    scheduler.SetPlanner([](const WriteTicket& ticket) {
      // Sequences count from 1 and the loop below from 0, so these are the writes with i == 1 and
      // i == 2.
      if (ticket.sequence == 2) return JobPlan().Cancel();
      if (ticket.sequence == 3) return JobPlan().Fail();
      return JobPlan();
    });
    const Common::Error own(0x00FC5555, "own",
                            Common::MakeLineTag("host/services/write_scheduler_test", "T", 2));
    constexpr int kWrites = 50;
    std::vector<Trace> traces(kWrites);
    scheduler.Pause();
    for (int i = 0; i < kWrites; ++i) {
      scheduler.Submit(
          WriteKind::kUpdate,
          [&, i] {
            (inBatch ? inside : outside).fetch_add(1);
            ++traces[i].performed;
            return i == 3 ? own : Common::Error();
          },
          [&traces, i](const Common::Error& error) {
            traces[i].code = error.GetCode();
            ++traces[i].completed;
          });
    }
    scheduler.Resume();
    scheduler.Drain();
    EXPECT_EQ(batches.load(), 1) << "every write was due when the worker looked";
    // The cancelled and the failed write are never performed, which leaves 48.
    EXPECT_EQ(inside.load(), kWrites - 2);
    EXPECT_EQ(outside.load(), 0);
    for (int i = 0; i < kWrites; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(traces[i].completed.load(), 1);
      // Only the 47 writes performed with Success follow the batch's result. Write 3 was performed
      // too, but its own error stands even when the batch fails.
      const uint32_t expected = i == 1   ? HostServices::kJobCancelledCode
                                : i == 2 ? HostServices::kInjectedFailureCode
                                : i == 3 ? 0x00FC5555u
                                         : (batchFails ? 0x00FC7777u : 0u);
      EXPECT_EQ(traces[i].code, expected);
    }
  }
}

}  // namespace
