#include "tests/support/failing_allocator_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// Keeps the compiler from pairing an allocation with its release and
// removing both, which it may do for the replaceable heap functions.
void Escape(const void* block) { asm volatile("" : : "r"(block) : "memory"); }

TEST(FailingAllocatorTest, CountsLiveBlocksOfBothHeaps) {
  const int64_t before = Testing::LiveAllocations();

  auto* object = new int(5);
  void* block = std::malloc(10);
  void* zeroed = std::calloc(3, 4);
  Escape(object);
  Escape(block);
  Escape(zeroed);
  EXPECT_EQ(Testing::LiveAllocations() - before, 3);
  block = std::realloc(block, 1000);
  Escape(block);
  EXPECT_EQ(Testing::LiveAllocations() - before, 3) << "a moved block is still one block";

  delete object;
  std::free(block);
  std::free(zeroed);
  EXPECT_EQ(Testing::LiveAllocations(), before);
}

TEST(FailingAllocatorTest, TheNthAllocationFromNowFailsAndOnlyIt) {
  std::unique_ptr<int> first;
  std::unique_ptr<int> second;

  Testing::FailAllocation(2);
  first = std::make_unique<int>(1);
  EXPECT_THROW(second = std::make_unique<int>(2), std::bad_alloc);
  auto third = std::make_unique<int>(3);
  const bool struck = Testing::StopFailingAllocations();

  EXPECT_TRUE(struck);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
}

TEST(FailingAllocatorTest, ARunOfFailuresStartsAtTheNthAllocationAndEndsAfterItsLength) {
  // Allocation k of `count` made now; whether each failed.
  std::vector<bool> failed;
  const auto allocate = [&failed](int count) {
    for (int i = 0; i < count; ++i) {
      void* block = std::malloc(8);
      Escape(block);
      failed.push_back(block == nullptr);
      std::free(block);
    }
  };
  failed.reserve(16);

  Testing::FailAllocations(2, 3);
  allocate(6);
  const bool struck = Testing::StopFailingAllocations();
  EXPECT_TRUE(struck);
  EXPECT_EQ(failed, (std::vector<bool>{false, true, true, true, false, false}));

  failed.clear();
  Testing::FailAllocations(1, 100);
  allocate(2);
  Testing::StopFailingAllocations();
  allocate(1);
  EXPECT_EQ(failed, (std::vector<bool>{true, true, false})) << "stopping ends the run";
}

TEST(FailingAllocatorTest, CHeapFunctionsAnswerNullAndKeepTheirBlock) {
  void* block = std::malloc(16);
  ASSERT_NE(block, nullptr);

  // Called through a pointer: the compiler takes a block passed to realloc
  // for gone, which is not so when realloc fails.
  void* (*volatile reallocate)(void*, size_t) = &std::realloc;
  Testing::FailAllocation(1);
  void* grown = reallocate(block, 4096);
  EXPECT_TRUE(Testing::StopFailingAllocations());
  Testing::FailAllocation(1);
  void* other = std::malloc(8);
  EXPECT_TRUE(Testing::StopFailingAllocations());
  void* nothrow = nullptr;
  Testing::FailAllocation(1);
  nothrow = ::operator new(8, std::nothrow);
  EXPECT_TRUE(Testing::StopFailingAllocations());

  EXPECT_EQ(grown, nullptr);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(nothrow, nullptr);
  std::free(block);  // still the caller's after the failed growth
}

TEST(FailingAllocatorTest, AnArmedFailureThatDidNotStrikeIsReportedAsSuch) {
  Testing::FailAllocation(1000);
  const std::string small = "short";  // no allocation
  EXPECT_FALSE(Testing::StopFailingAllocations());
}

}  // namespace
