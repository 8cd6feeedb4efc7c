// The allocation-failure loop: runs an operation with its first allocation
// failing, then its second, then its N-th, until a run completes without
// meeting the failure, and checks every run. With FailingRunLength(k) the
// N-th allocation and the k - 1 after it fail in each run.
//
//   TEST(ErrorAllocationTest, SetCauseOnASharedError) {
//     Testing::AllocationFailureLoop loop("SetCause on a shared error");
//     loop.Run([] {
//       Common::Error shared(0x024F0003, u"text", kTag);
//       Common::Error wrapping = shared;
//       wrapping.SetCause(Common::Error(0x00F90001, kTag));
//       if (wrapping.GetCause().IsSuccess()) return Testing::Outcome::kFailedAsDocumented;
//       return Testing::Outcome::kCompleted;
//     });
//   }
//
// For each N the loop checks, with GoogleTest expectations that name the
// operation and N:
//   - the run ended: it returned, or (with BadAllocIsDocumented) threw
//     std::bad_alloc; any other exception is a failure. A crash or a
//     sanitizer report ends the program, which fails the test too;
//   - it leaked nothing: the live allocations after the run (and the
//     tear-down) are what they were before the set-up;
//   - it reported a failure only when the injected failure struck;
//   - the same operation then completes with no failure injected (so the
//     failed run left no state half-changed and no lock held), again without
//     leaking.
// The operation itself checks that what it got is the complete result or
// the failure its contract documents, and says which by its Outcome; it may
// add expectations of its own.
//
// Before the first failing run the loop runs the operation once with no
// failure, so that process-wide objects made on first use (caches, pools,
// registries) exist and are not taken for leaks. Their own first
// construction is therefore not failed by the loop.
//
// Each Run prints one line with the number of allocation points it failed,
// and adds it to a process-wide total (TotalFailedAllocationPoints).
//
// Needs failing_allocator_test_support.cc in the program (the target
// allocation_failure_test_support links both). Not thread-safe: one loop at a
// time, and the operation's allocations must come in a fixed order (one
// thread, or threads that it joins before it returns).
#ifndef TESTS_SUPPORT_ALLOCATION_FAILURE_LOOP_TEST_SUPPORT_H_
#define TESTS_SUPPORT_ALLOCATION_FAILURE_LOOP_TEST_SUPPORT_H_

#include <cstdint>
#include <functional>
#include <string>

namespace Testing {

// What a run of the operation came to.
enum class Outcome {
  kCompleted,           // it did all it was asked
  kFailedAsDocumented,  // it reported the failure as its contract says
};

struct AllocationFailureLoopResult {
  // Runs in which the injected failure struck: the allocation points failed.
  uint64_t failedAllocationPoints = 0;
  // Allocations of the last run, which completed without a failure.
  uint64_t allocationsOfACompleteRun = 0;
};

class AllocationFailureLoop {
 public:
  // `name` appears in every expectation and in the printed line.
  explicit AllocationFailureLoop(std::string name);

  // Runs before each run of the operation, with no failure armed; for
  // inputs the operation consumes. Its allocations count in the leak check,
  // so the tear-down must free what it made.
  AllocationFailureLoop& SetUp(std::function<void()> setUp);
  // Runs after each run, with no failure armed, before the leak check.
  AllocationFailureLoop& TearDown(std::function<void()> tearDown);
  // A std::bad_alloc leaving the operation is its documented failure.
  AllocationFailureLoop& BadAllocIsDocumented();
  // Stops with a failed expectation when the operation still meets the
  // injected failure after this many allocation points (default 100,000).
  AllocationFailureLoop& MaxAllocationPoints(uint64_t limit);
  // Each run fails the N-th allocation and the `count` - 1 after it (default
  // 1: the N-th only), so that the paths that handle the first failure run
  // short of memory themselves.
  AllocationFailureLoop& FailingRunLength(uint64_t count);

  // Runs the loop (see the file comment). Stops at the first N whose checks
  // fail.
  AllocationFailureLoopResult Run(const std::function<Outcome()>& operation);

 private:
  struct RunResult;
  RunResult RunOnce(const std::function<Outcome()>& operation, uint64_t failAt);

  std::string name_;
  std::function<void()> setUp_;
  std::function<void()> tearDown_;
  bool badAllocIsDocumented_ = false;
  uint64_t maxPoints_ = 100000;
  uint64_t runLength_ = 1;
};

// The allocation points failed by every loop of this program so far.
uint64_t TotalFailedAllocationPoints();

}  // namespace Testing

#endif  // TESTS_SUPPORT_ALLOCATION_FAILURE_LOOP_TEST_SUPPORT_H_
