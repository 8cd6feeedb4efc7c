#include "host/por/host_block_pool.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/por/array_value.h"
#include "common/por/property_name.h"
#include "common/por/trait.h"
#include "common/por/traits.h"
#include "common/por/unit.h"
#include "common/por/unit_visitor_adaptor.h"
#include "host/por/host_unit_factory.h"
#include "tests/support/failing_allocator_test_support.h"

namespace {

// A small patch of the host's units, as a caller builds one write: nested
// arrays of one element, each leaf a number with a trait. (Lists that grow
// free their old storage on the maker's thread, to the heap; a composite's
// list is the heap's own: property cursors refer to a plain vector.)
Por::UnitPtr MakeTree() {
  PorHost::HostUnitFactory& factory = PorHost::GetHostUnitFactory();
  Por::UnitPtr tree = factory.CreateNil();
  for (int depth = 0; depth < 3; ++depth) {
    Por::UnitPtr entry = factory.CreateQWord(5);
    entry->GetTraits().Add(factory.CreateTrait("IncrementState", factory.CreateQWord(5)));
    Por::UnitPtr array = factory.CreateArray();
    Por::Construction::GetIf<Por::Construction::ArrayValue>(*array)->PushBack(std::move(entry));
    tree->GetTraits().Add(factory.CreateTrait("Entry", std::move(array)));
    Por::UnitPtr outer = factory.CreateArray();
    Por::Construction::GetIf<Por::Construction::ArrayValue>(*outer)->PushBack(std::move(tree));
    tree = std::move(outer);
  }
  return tree;
}

// Heap allocations the calling thread makes in `run`, with no other thread
// running.
template <class Run>
uint64_t HeapAllocationsOf(Run&& run) {
  const uint64_t before = Testing::AllocationCount();
  run();
  return Testing::AllocationCount() - before;
}

TEST(HostBlockPoolTest, TreesFreedOnAnotherThreadAreRebuiltFromTheirOwnBlocks) {
  std::thread maker([] {
    for (int round = 0; round < 3; ++round) {
      Por::UnitPtr tree;
      const uint64_t heap = HeapAllocationsOf([&] { tree = MakeTree(); });
      if (round == 0) {
        EXPECT_GT(heap, 0u);
      } else {
        EXPECT_EQ(heap, 0u) << "round " << round << ": the blocks freed on the other thread";
      }
      std::thread([&] { tree.reset(); }).join();
    }
  });
  maker.join();
}

TEST(HostBlockPoolTest, BlocksFreedWhereTheyWereMadeGoToTheHeapAndEachCanFail) {
  std::thread([] {
    const int64_t live = Testing::LiveAllocations();
    const uint64_t first = HeapAllocationsOf([] { MakeTree(); });
    const uint64_t second = HeapAllocationsOf([] { MakeTree(); });
    EXPECT_EQ(first, second) << "one thread allocates as with operator new";
    EXPECT_EQ(Testing::LiveAllocations(), live);
    for (uint64_t n = 1; n <= first; ++n) {
      Testing::FailAllocation(n);
      EXPECT_THROW(MakeTree(), std::bad_alloc) << "allocation " << n;
      EXPECT_TRUE(Testing::StopFailingAllocations());
      EXPECT_EQ(Testing::LiveAllocations(), live) << "allocation " << n;
    }
  }).join();
}

// Blocks returned beyond the bound go to the heap, whatever their number, of
// every size; large blocks never wait; the maker's exit gives back what it
// holds. (The margin is the thread library's: it keeps what exited threads
// allocated.)
TEST(HostBlockPoolTest, ReturnedBlocksAreBoundedAndGoBackWhenTheirMakerExits) {
  constexpr int64_t kBound = 2048;
  constexpr int64_t kMargin = 64;
  const int64_t live = Testing::LiveAllocations();
  for (size_t size : {size_t{1}, size_t{16}, size_t{100}, size_t{512}, size_t{513}, size_t{4096}}) {
    std::thread([&] {
      std::vector<void*> blocks;
      for (int i = 0; i < 20000; ++i) blocks.push_back(PorHost::AllocateBlock(size));
      const int64_t held = Testing::LiveAllocations();
      std::thread([&] {
        for (void* block : blocks) PorHost::FreeBlock(block, size);
      }).join();
      const int64_t parked = Testing::LiveAllocations() - (held - 20000);
      EXPECT_LE(parked, kBound + kMargin) << size << " bytes";
      if (size <= 512) {
        EXPECT_GE(parked, kBound / 2) << size << " bytes: kept for reuse";
      }
    }).join();
    EXPECT_LE(Testing::LiveAllocations() - live, kMargin) << size << " bytes";
  }
}

// Makers and freers on many threads at once, makers exiting while their
// blocks are still being returned; run under ThreadSanitizer.
TEST(HostBlockPoolTest, BlocksCrossThreadsWhileTheirMakersComeAndGo) {
  constexpr int kMakers = 4;
  constexpr int kGenerations = 6;
  constexpr int kBlocks = 2000;
  std::atomic<void*> mailbox[64] = {};
  std::atomic<bool> done{false};
  std::atomic<uint64_t> freed{0};
  std::vector<std::thread> freers;
  for (int f = 0; f < 2; ++f) {
    freers.emplace_back([&] {
      while (!done.load() || freed.load() < uint64_t{kMakers} * kGenerations * kBlocks) {
        for (auto& box : mailbox) {
          if (void* block = box.exchange(nullptr)) {
            static_cast<unsigned char*>(block)[0] = 0;
            PorHost::FreeBlock(block, 48);
            freed.fetch_add(1);
          }
        }
      }
    });
  }
  for (int generation = 0; generation < kGenerations; ++generation) {
    std::vector<std::thread> makers;
    for (int m = 0; m < kMakers; ++m) {
      makers.emplace_back([&, m] {
        for (int i = 0; i < kBlocks; ++i) {
          void* block = PorHost::AllocateBlock(48);
          static_cast<unsigned char*>(block)[47] = 1;
          std::atomic<void*>& box = mailbox[(m * 16 + i) % 64];
          void* empty = nullptr;
          while (!box.compare_exchange_weak(empty, block)) {
            empty = nullptr;
            std::this_thread::yield();
          }
        }
      });
    }
    for (std::thread& maker : makers) maker.join();
  }
  done = true;
  for (std::thread& freer : freers) freer.join();
  EXPECT_EQ(freed.load(), uint64_t{kMakers} * kGenerations * kBlocks);
}

}  // namespace
