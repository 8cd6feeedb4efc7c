// The job framework under the allocation-failure loop: a soft shutdown with
// jobs in flight on another thread, results that fail, client handlers that
// throw, and a Perform refused after the shutdown. Whatever allocation fails,
// no result is lost, the soft shutdown returns only once every recorded job
// has completed and throws nothing, and nothing touches freed memory (which
// the sanitizer presets report).
//
// The jobs are completed by a thread of the test, only once the shutting-down
// thread is about to block (its synchronization callback says so), so that
// the allocations of a run come in the same order every time: the shutdown's
// first, then the completions'. The loops that fail a run of allocations
// make the paths that handle the first failure run short of memory too.
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/async/action.h"
#include "common/async/async_test_support.h"
#include "common/async/bind_to_job.h"
#include "common/async/delegating_action_handler.h"
#include "common/async/error.h"
#include "common/async/job_pool.h"
#include "common/async/perform_with_handler.h"
#include "common/async/synchronization_callback.h"
#include "common/async/synchronization_storage.h"
#include "tests/support/allocation_failure_loop_test_support.h"
#include "tests/support/failing_allocator_test_support.h"

namespace {

using Testing::AllocationFailureLoop;
using Testing::Outcome;

const Common::LineTag kPoolTag = Common::MakeLineTag(Async::Testing::kTestFile, "MakePool", 21);
const Common::LineTag kJobTag = Common::MakeLineTag(Async::Testing::kTestFile, "Job", 30);
constexpr uint32_t kJobFailure = 0x00F9FF01;
constexpr uint32_t kClientFailure = 0x00F9FF02;
constexpr int kJobs = 3;

// Tells the completing thread that the shutting-down thread is about to
// block.
class WaitSignal : public Async::SynchronizationCallback {
 public:
  bool OnWait(uint32_t) override {
    waiting.store(true, std::memory_order_release);
    return true;
  }
  std::atomic<bool> waiting{false};
};

// An action that hands its handler to the test and returns a job that does
// nothing; the handler slots are made before the loop arms its failure.
class HandOverAction : public Async::Action {
 public:
  explicit HandOverAction(std::atomic<Async::ActionHandler*>& slot) : slot_(slot) {}
  std::shared_ptr<Async::Job> Perform(Async::ActionHandler& handler) override {
    slot_.store(&handler, std::memory_order_release);
    return nullptr;
  }

 private:
  std::atomic<Async::ActionHandler*>& slot_;
};

// A client handler that counts its calls and, when asked, throws.
class Client : public Async::ActionHandler {
 public:
  explicit Client(bool throws) : throws_(throws) {}
  void Completed(const Common::Error& result) override {
    code.store(result.GetCode(), std::memory_order_relaxed);
    calls.fetch_add(1, std::memory_order_acq_rel);
    if (throws_) throw Common::Error(kClientFailure, kJobTag);
  }
  std::atomic<int> calls{0};
  std::atomic<uint32_t> code{0};

 private:
  const bool throws_;
};

// One run: a pool with kJobs jobs in flight, a thread that completes them
// once the shutdown waits, and the clients. Made before the failure is
// armed, torn down after the run.
struct InFlight {
  InFlight(Common::Error result, bool clientsThrow) : result(std::move(result)) {
    for (int i = 0; i < kJobs; ++i) {
      clients.push_back(std::make_shared<Client>(clientsThrow && i != 1));
      HandOverAction action(slots[i]);
      pool.Perform(action, clients.back());
    }
    EXPECT_TRUE(Async::TlsSynchronizationCallbackStorage::Instance().Install(&signal));
    completer = std::thread([this] {
      started.store(true, std::memory_order_release);
      while (!signal.waiting.load(std::memory_order_acquire)) sched_yield();
      for (auto& slot : slots) {
        try {
          slot.load(std::memory_order_acquire)->Completed(this->result);
        } catch (...) {
          // The job's thread is the host's: an exception there ends the
          // host, and the shutdown would wait for this job for good.
          std::fprintf(stderr, "an exception left the framework into the job's thread\n");
          std::abort();
        }
      }
    });
    // The thread's start allocates (its stack attributes, and a sanitizer's
    // bookkeeping): done before the loop arms its failure.
    while (!started.load(std::memory_order_acquire)) sched_yield();
  }
  ~InFlight() {
    if (completer.joinable()) {
      signal.waiting.store(true, std::memory_order_release);
      completer.join();
    }
    Async::TlsSynchronizationCallbackStorage::Instance().Uninstall();
  }

  // Checks what every run must end with, and joins the completing thread.
  void ExpectEveryJobCompleted() {
    for (const auto& client : clients) {
      EXPECT_EQ(client->calls.load(std::memory_order_acquire), 1)
          << "SoftShutdown returned before a job completed";
      EXPECT_EQ(client->code.load(std::memory_order_relaxed), result.GetCode())
          << "the job's result, as reported";
    }
    signal.waiting.store(true, std::memory_order_release);  // should it not have waited
    completer.join();
  }

  const Common::Error result;
  Async::JobPool pool{kPoolTag, "AllocationTestPool"};
  std::atomic<Async::ActionHandler*> slots[kJobs] = {};
  std::vector<std::shared_ptr<Client>> clients;
  WaitSignal signal;
  std::atomic<bool> started{false};
  std::thread completer;
};

// Runs SoftShutdown under the loop with jobs completing with `result`.
void RunSoftShutdownLoop(const char* name, const Common::Error& result, bool clientsThrow,
                         uint64_t runLength) {
  std::optional<InFlight> run;
  AllocationFailureLoop(name)
      .FailingRunLength(runLength)
      .SetUp([&] { run.emplace(result, clientsThrow); })
      .TearDown([&] { run.reset(); })
      .Run([&] {
        run->pool.SoftShutdown();
        run->ExpectEveryJobCompleted();
        return Outcome::kCompleted;
      });
}

TEST(AsyncAllocationTest, SoftShutdownWaitsForJobsCompletingOnAnotherThread) {
  RunSoftShutdownLoop("SoftShutdown, jobs succeed", Common::Error(), false, 1);
}

// A failing result is wrapped into the pool's description (a copy of its
// name) and a throwing client is described as 0x00F90011 (a copy of a text
// when no bundle is loaded): both need memory while the result is on its
// way, and neither may stop it.
TEST(AsyncAllocationTest, FailingResultsAndThrowingClientsStillCompleteTheirJobs) {
  const Common::Error failure(kJobFailure, kJobTag);
  RunSoftShutdownLoop("SoftShutdown, jobs fail, clients throw, one allocation failing", failure,
                      true, 1);
  RunSoftShutdownLoop(
      "SoftShutdown, jobs fail, clients throw, every allocation failing from the N-th", failure,
      true, 1000);
}

TEST(AsyncAllocationTest,
     APerformRefusedAfterTheShutdownTellsItsClientUnlessItsRecordCouldNotBeMade) {
  int thrownAfterTheRecord = 0;
  int performed = 0;
  int untold = 0;
  int wrongRefusals = 0;
  for (const uint64_t runLength : {uint64_t{1}, uint64_t{1000}}) {
    std::optional<Async::JobPool> pool;
    std::shared_ptr<Client> client;
    AllocationFailureLoop("Perform after SoftShutdown")
        .FailingRunLength(runLength)
        .BadAllocIsDocumented()
        .SetUp([&] {
          pool.emplace(kPoolTag, "AllocationTestPool");
          pool->SoftShutdown();
          client = std::make_shared<Client>(false);
        })
        .TearDown([&] {
          client.reset();
          pool.reset();
        })
        .Run([&] {
          // Counted, not expected, here: a failed expectation allocates.
          std::atomic<Async::ActionHandler*> slot{nullptr};
          HandOverAction action(slot);
          const uint64_t before = Testing::AllocationCount();
          try {
            pool->Perform(action, client);
          } catch (const std::bad_alloc&) {
            // The record is the first allocation; the one allowed after it
            // is the exception object being thrown.
            if (Testing::AllocationCount() - before > 1 || client->calls.load() != 0)
              ++thrownAfterTheRecord;
            throw;
          }
          if (slot.load() != nullptr) ++performed;
          if (client->calls.load() != 1) ++untold;
          const uint32_t code = client->code.load();
          if (code == Async::kFailureInContext) return Outcome::kCompleted;
          // Without its description the refusal goes out unwrapped, and
          // without a node for it as the out-of-memory error.
          if (code != Async::kJobRefused && code != Common::kOutOfMemoryCode) ++wrongRefusals;
          return Outcome::kFailedAsDocumented;
        });
  }
  EXPECT_EQ(thrownAfterTheRecord, 0) << "Perform threw, although the record was made";
  EXPECT_EQ(performed, 0) << "a refused action was performed";
  EXPECT_EQ(untold, 0) << "a client was not told of the refusal exactly once";
  EXPECT_EQ(wrongRefusals, 0)
      << "a refusal went out as something else than 0x00F90004, 0x00F90017 or 0xFFF2";
}

// The binding's own allocation fails in the first k attempts: up to seven
// are retried, the eighth leaves the job cancelled and unbound. A failed
// attempt makes two allocations fail: the control block's, then that of the
// std::bad_alloc object (which then comes from the runtime's reserve), so k
// attempts fail with 2k - 1 failing allocations.
TEST(AsyncAllocationTest,
     BindToJobRetriesItsAllocationEightTimesThenCancelsTheJobAndReturnsItUnbound) {
  const struct {
    int failedAttempts;
    bool bound;
  } kCases[] = {{0, true}, {1, true}, {7, true}, {8, false}, {20, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.failedAttempts) + " failed attempts");
    const uint64_t failures =
        c.failedAttempts == 0 ? 0 : 2 * static_cast<uint64_t>(c.failedAttempts) - 1;
    const auto job = std::make_shared<Async::Testing::CountingJob>();
    const auto value = std::make_shared<int>(7);

    Testing::FailAllocations(failures == 0 ? 0 : 1, failures);
    std::shared_ptr<Async::Job> result = Async::BindToJob(job, value);
    Testing::StopFailingAllocations();

    EXPECT_EQ(result.get(), job.get());
    EXPECT_EQ(job->cancels.load(), c.bound ? 0 : 1);
    EXPECT_EQ(value.use_count(), c.bound ? 2 : 1) << "a bound pointer holds a copy of the value";
    EXPECT_EQ(result.use_count() == job.use_count(), !c.bound)
        << "unbound means the same control block";
  }
}

// However many allocations fail, a job started by PerformWithHandler keeps
// its delegating handler alive for as long as the job pointer, so that the
// job can report to it after its maker let go; or nothing is started.
TEST(AsyncAllocationTest, PerformWithHandlerKeepsTheHandlerForTheJobOrStartsNothing) {
  std::shared_ptr<Async::DelegatingActionHandler> filter;
  std::optional<Async::Testing::CapturingAction> action;
  std::optional<Async::Testing::RecordingHandler> final;
  int performedUnbound = 0;
  int lostHandlers = 0;
  int lostResults = 0;
  int keptTooLong = 0;
  AllocationFailureLoop("PerformWithHandler, every allocation failing from the N-th")
      .FailingRunLength(1000)
      .BadAllocIsDocumented()
      .SetUp([&] {
        filter = std::make_shared<Async::DelegatingActionHandler>();
        action.emplace(std::make_shared<Async::Testing::CountingJob>());
        final.emplace();
      })
      .TearDown([&] {
        final.reset();
        action.reset();
        filter.reset();
      })
      .Run([&] {
        // Counted, not expected, here: a failed expectation allocates its
        // message, and under the armed failure that would only throw.
        std::shared_ptr<Async::Job> job;
        try {
          job = Async::PerformWithHandler(*action, filter, *final);
        } catch (const std::bad_alloc&) {
          if (action->handler != nullptr) ++performedUnbound;
          throw;
        }
        const std::weak_ptr<Async::DelegatingActionHandler> watch = filter;
        filter.reset();
        if (watch.expired()) {
          ++lostHandlers;  // reporting to it would touch freed memory
          return Outcome::kFailedAsDocumented;
        }
        action->handler->Completed(Common::Error());
        if (final->Calls() != 1) ++lostResults;
        job.reset();
        if (!watch.expired()) ++keptTooLong;
        return Outcome::kCompleted;
      });
  EXPECT_EQ(performedUnbound, 0) << "an action was performed, then its binding failed";
  EXPECT_EQ(lostHandlers, 0) << "the job pointer did not keep the handler the job reports to";
  EXPECT_EQ(lostResults, 0);
  EXPECT_EQ(keptTooLong, 0) << "the handler outlived the job pointer";
}

}  // namespace
