#include "tests/support/allocation_failure_loop_test_support.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <vector>

namespace {

// Keeps the compiler from pairing an allocation with its release and
// removing both, which it may do for the replaceable heap functions.
void Escape(const void* block) { asm volatile("" : : "r"(block) : "memory"); }

using Testing::AllocationFailureLoop;
using Testing::Outcome;

// Three allocations; each failure leaves the operation with std::bad_alloc.
Outcome ThreeAllocations() {
  auto a = std::make_unique<int>(1);
  auto b = std::make_unique<int>(2);
  auto c = std::make_unique<int>(3);
  Escape(a.get());
  Escape(b.get());
  Escape(c.get());
  return Outcome::kCompleted;
}

TEST(AllocationFailureLoopTest, FailsEveryAllocationPointOnceAndEndsWithACompleteRun) {
  AllocationFailureLoop loop("three allocations");
  loop.BadAllocIsDocumented();

  const Testing::AllocationFailureLoopResult result = loop.Run(ThreeAllocations);

  EXPECT_EQ(result.failedAllocationPoints, 3u);
  EXPECT_EQ(result.allocationsOfACompleteRun, 3u);
}

TEST(AllocationFailureLoopTest, AnUndocumentedBadAllocIsAFailure) {
  EXPECT_NONFATAL_FAILURE(AllocationFailureLoop("throws").Run(ThreeAllocations),
                          "threw std::bad_alloc");
}

TEST(AllocationFailureLoopTest, ABlockLeftAllocatedOnAFailurePathIsReported) {
  // Where the operation "forgets" its block, so that the test can free it
  // (the loop stops at the first run that leaks).
  static int* forgotten = nullptr;
  const auto leaky = [] {
    int* first = new int(1);
    Escape(first);
    try {
      auto second = std::make_unique<int>(2);
      Escape(second.get());
    } catch (const std::bad_alloc&) {
      forgotten = first;  // still allocated when the run ends
      return Outcome::kFailedAsDocumented;
    }
    delete first;
    return Outcome::kCompleted;
  };

  EXPECT_NONFATAL_FAILURE(AllocationFailureLoop("leaky").BadAllocIsDocumented().Run(leaky),
                          "left 1 blocks allocated");
  delete forgotten;
}

TEST(AllocationFailureLoopTest, AFailureReportedWithoutAnInjectedOneIsReported) {
  EXPECT_NONFATAL_FAILURE(
      AllocationFailureLoop("always fails").Run([] { return Outcome::kFailedAsDocumented; }),
      "reported a failure");
}

TEST(AllocationFailureLoopTest, StateLeftHalfChangedByAFailureIsFoundByTheNextRun) {
  // Once broken, the operation never completes again.
  static bool broken = false;
  const auto fragile = [] {
    if (broken) return Outcome::kFailedAsDocumented;
    try {
      auto block = std::make_unique<int>(1);
      Escape(block.get());
    } catch (const std::bad_alloc&) {
      broken = true;
      return Outcome::kFailedAsDocumented;
    }
    return Outcome::kCompleted;
  };

  EXPECT_NONFATAL_FAILURE(AllocationFailureLoop("fragile").Run(fragile),
                          "after allocation 1 failed");
  broken = false;
}

TEST(AllocationFailureLoopTest, SetUpAndTearDownRunWithoutFailuresAroundEachRun) {
  std::vector<int>* input = nullptr;
  int setUps = 0;
  AllocationFailureLoop loop("with inputs");
  loop.SetUp([&] {
        ++setUps;
        input = new std::vector<int>(100, 7);
      })
      .TearDown([&] {
        delete input;
        input = nullptr;
      })
      .BadAllocIsDocumented();

  const auto result = loop.Run([&] {
    std::vector<int> copy = *input;
    Escape(copy.data());
    return copy.size() == 100 ? Outcome::kCompleted : Outcome::kFailedAsDocumented;
  });

  EXPECT_EQ(result.failedAllocationPoints, 1u);
  EXPECT_EQ(setUps, 4) << "warm-up, the failing run, the run after it, the complete run";
}

}  // namespace
