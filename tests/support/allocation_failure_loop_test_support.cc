/*
 * Finds an operation's allocation points by trial. RunOnce arms a countdown in the failing
 * allocator, calls the operation between set-up and tear-down, and takes the allocator's counters
 * before and after. Run calls it first with 0, then with n = 1, 2, 3 and so on, following each run
 * that was struck with a clean one, until a countdown outlasts the operation. Problems are
 * gathered as text and raised as a single test failure at the end.
 */
#include "tests/support/allocation_failure_loop_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <exception>
#include <new>
#include <utility>

#include "tests/support/failing_allocator_test_support.h"

namespace Testing {
namespace {

// A plain counter without locking, which relies on loops running one at a time. It is never reset.
uint64_t totalFailedPoints = 0;

const char* OutcomeName(Outcome outcome) {
  return outcome == Outcome::kCompleted ? "completed" : "failed as documented";
}

}  // namespace

struct AllocationFailureLoop::RunResult {
  bool ended = false;  // returned, or threw a documented std::bad_alloc
  // Keeps this default when the run ends in an unexpected exception, so it means something only if
  // ended is true.
  Outcome outcome = Outcome::kCompleted;
  bool struck = false;
  // Signed, because a run can also free more than it allocated; a negative value fails the check
  // too.
  int64_t leaked = 0;
  uint64_t allocations = 0;
  std::string unexpected;  // what an undocumented exception said
};

AllocationFailureLoop::AllocationFailureLoop(std::string name) : name_(std::move(name)) {}

AllocationFailureLoop& AllocationFailureLoop::SetUp(std::function<void()> setUp) {
  setUp_ = std::move(setUp);
  return *this;
}

AllocationFailureLoop& AllocationFailureLoop::TearDown(std::function<void()> tearDown) {
  tearDown_ = std::move(tearDown);
  return *this;
}

AllocationFailureLoop& AllocationFailureLoop::BadAllocIsDocumented() {
  badAllocIsDocumented_ = true;
  return *this;
}

AllocationFailureLoop& AllocationFailureLoop::MaxAllocationPoints(uint64_t limit) {
  maxPoints_ = limit;
  return *this;
}

AllocationFailureLoop& AllocationFailureLoop::FailingRunLength(uint64_t count) {
  // Zero is taken as 1, so that an armed run has an allocation to fail.
  runLength_ = count == 0 ? 1 : count;
  return *this;
}

AllocationFailureLoop::RunResult AllocationFailureLoop::RunOnce(
    const std::function<Outcome()>& operation, uint64_t failAt) {
  RunResult result;
  // Taken before the set-up, while the allocation count is taken after it: the leak check covers
  // the inputs, but the count covers only the operation.
  const int64_t liveBefore = LiveAllocations();
  if (setUp_) setUp_();
  const uint64_t allocationsBefore = AllocationCount();
  // Nothing between arming and the call allocates: the operation's first
  // allocation is the first one counted down.
  FailAllocations(failAt, runLength_);
  try {
    result.outcome = operation();
    result.ended = true;
  } catch (const std::bad_alloc&) {
    // Disarmed first in each handler, because storing the message may allocate and would otherwise
    // be failed as well.
    result.struck = StopFailingAllocations();
    if (badAllocIsDocumented_) {
      result.outcome = Outcome::kFailedAsDocumented;
      result.ended = true;
    } else {
      result.unexpected = "std::bad_alloc";
    }
  } catch (const std::exception& exception) {
    result.struck = StopFailingAllocations();
    result.unexpected = exception.what();
  } catch (...) {
    result.struck = StopFailingAllocations();
    result.unexpected = "an exception of an unknown type";
  }
  // A second call is harmless: it only adds what struck since the first.
  result.struck = StopFailingAllocations() || result.struck;
  // Read before the tear-down, whose own allocations must not be counted.
  result.allocations = AllocationCount() - allocationsBefore;
  if (tearDown_) tearDown_();
  result.leaked = LiveAllocations() - liveBefore;
  return result;
}

// An operation with three allocations takes eight runs: the warm-up, a failing and a clean run for
// each n from 1 to 3, and n = 4, which is not struck. Both numbers in the result are then 3.
AllocationFailureLoopResult AllocationFailureLoop::Run(const std::function<Outcome()>& operation) {
  AllocationFailureLoopResult summary;
  // The problems of one N, reported together as one failure, after which
  // the loop stops: later N would mostly repeat them.
  std::string problems;
  const auto expect = [&](bool ok, const std::string& problem) {
    if (!ok) problems += "\n  " + problem;
  };
  const auto expectComplete = [&](const RunResult& run, const std::string& what) {
    expect(run.ended, what + " threw " + run.unexpected);
    // The outcome is judged only if the run ended, so an exception is reported once and not also
    // as a wrong outcome.
    expect(!run.ended || run.outcome == Outcome::kCompleted,
           what + " reported a failure although no allocation failed");
    expect(run.leaked == 0, what + " left " + std::to_string(run.leaked) + " blocks allocated");
  };

  // Warm-up: first-use objects are made here, outside the checks for leaks.
  const RunResult warmUp = RunOnce(operation, 0);
  expect(warmUp.ended, "the run without failures threw " + warmUp.unexpected);
  expect(!warmUp.ended || warmUp.outcome == Outcome::kCompleted,
         "the run without failures reported a failure");

  // A problem in the warm-up keeps this loop from starting at all.
  for (uint64_t n = 1; problems.empty(); ++n) {
    // The finishing run needs an n of its own, so the limit must exceed the number of allocation
    // points: three points with a limit of 3 stop here at n = 4.
    if (n > maxPoints_) {
      expect(false, "still meets the injected failure after " + std::to_string(maxPoints_) +
                        " allocation points");
      break;
    }
    const RunResult failing = RunOnce(operation, n);
    if (!failing.struck) {
      // The operation made fewer than n allocations: it completed.
      expectComplete(failing, "the run past its last allocation");
      summary.allocationsOfACompleteRun = failing.allocations;
      break;
    }
    ++summary.failedAllocationPoints;
    const std::string failed = "with allocation " + std::to_string(n) + " failing, the run";
    // Either outcome is accepted from a struck run, since an operation may recover from the
    // failure and still complete.
    expect(failing.ended, failed + " threw " + failing.unexpected);
    expect(failing.leaked == 0, failed + " (" + OutcomeName(failing.outcome) + ") left " +
                                    std::to_string(failing.leaked) + " blocks allocated");
    expectComplete(RunOnce(operation, 0),
                   "the run after allocation " + std::to_string(n) + " failed");
  }
  if (!problems.empty()) ADD_FAILURE() << name_ << ":" << problems;

  totalFailedPoints += summary.failedAllocationPoints;
  // If the loop stopped before its finishing run, the second number is 0.
  std::printf(
      "[ alloc-loop ] %s: %llu allocation points failed, %llu allocations in a complete run\n",
      name_.c_str(), static_cast<unsigned long long>(summary.failedAllocationPoints),
      static_cast<unsigned long long>(summary.allocationsOfACompleteRun));
  return summary;
}

uint64_t TotalFailedAllocationPoints() { return totalFailedPoints; }

}  // namespace Testing
