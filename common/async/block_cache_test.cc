// Async::BlockCache: blocks recycled through the cells of the thread slot
// that made them, taken by many threads and given back by others (run
// under ThreadSanitizer in CI), and destruction waiting for the last block.
#include "common/async/block_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace {

constexpr size_t kBlockBytes = 96;

TEST(BlockCacheTest, ABlockGivenBackIsTakenAgainByItsSlotAndBeyondTheCellsBlocksAreFreed) {
  Async::BlockCache cache;
  void* first = cache.Take(kBlockBytes);
  cache.Give(first, kBlockBytes);
  EXPECT_EQ(cache.Take(kBlockBytes), first) << "the block was not recycled";
  cache.Give(first, kBlockBytes);
  EXPECT_EQ(cache.GetLiveBlocks(), 1);

  // More in use at once than a slot has cells: the ones beyond are freed
  // when given back.
  std::vector<void*> blocks;
  for (size_t i = 0; i < Async::BlockCache::kCellsPerSlot + 5; ++i) {
    blocks.push_back(cache.Take(kBlockBytes));
  }
  for (void* block : blocks) cache.Give(block, kBlockBytes);
  EXPECT_EQ(cache.GetLiveBlocks(), static_cast<int64_t>(Async::BlockCache::kCellsPerSlot));

  // Another size is not kept.
  void* other = cache.Take(kBlockBytes * 2);
  cache.Give(other, kBlockBytes * 2);
  EXPECT_EQ(cache.GetLiveBlocks(), static_cast<int64_t>(Async::BlockCache::kCellsPerSlot));
}

TEST(BlockCacheTest, WorksWithAllocateShared) {
  Async::BlockCache cache;
  std::weak_ptr<std::vector<int>> watch;
  const void* block = nullptr;
  for (int i = 0; i < 3; ++i) {
    auto made = std::allocate_shared<std::vector<int>>(
        Async::BlockCacheAllocator<std::vector<int>>(cache), 3, i);
    if (block == nullptr) block = made.get();
    EXPECT_EQ(made.get(), block) << "round " << i;
    EXPECT_EQ(made->at(2), i);
  }
  EXPECT_EQ(cache.GetLiveBlocks(), 1);
}

// Makers on their own threads take blocks, write into them and hand them
// to releasers on other threads, which read what was written, write again
// and give them back. A block handed out twice while in use, or taken
// before its last use was over, shows as a wrong stamp or (under
// ThreadSanitizer) as a race on the plain writes.
TEST(BlockCacheTest, BlocksTakenOnManyThreadsAndGivenBackOnOthersAreNeverShared) {
  constexpr int kMakers = 4;
  constexpr uint64_t kBlocksPerMaker = 1500;
  Async::BlockCache cache;
  std::atomic<void*> handed[kMakers] = {};
  std::atomic<int> wrongStamps{0};
  std::vector<std::thread> threads;
  for (int m = 0; m < kMakers; ++m) {
    threads.emplace_back([&, m] {
      for (uint64_t i = 1; i <= kBlocksPerMaker; ++i) {
        void* block = cache.Take(kBlockBytes);
        *static_cast<uint64_t*>(block) = i;
        void* empty = nullptr;
        while (!handed[m].compare_exchange_weak(empty, block, std::memory_order_release,
                                                std::memory_order_relaxed)) {
          empty = nullptr;
          std::this_thread::yield();
        }
      }
    });
    threads.emplace_back([&, m] {
      for (uint64_t i = 1; i <= kBlocksPerMaker; ++i) {
        void* block = nullptr;
        while ((block = handed[m].exchange(nullptr, std::memory_order_acquire)) == nullptr) {
          std::this_thread::yield();
        }
        uint64_t& stamp = *static_cast<uint64_t*>(block);
        if (stamp != i) wrongStamps.fetch_add(1);
        stamp = 0;
        cache.Give(block, kBlockBytes);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrongStamps.load(), 0) << "a block was in two hands at once";
  // Each maker has at most two blocks out at a time; its slot keeps them.
  EXPECT_LE(cache.GetLiveBlocks(), static_cast<int64_t>(kMakers * 3)) << "blocks were not recycled";
}

// The last block comes back on another thread after the owner began to
// destroy the cache: the destructor waits for it.
TEST(BlockCacheTest, DestructionWaitsForTheLastBlockToComeBack) {
  // Destroyed by hand, so that the thread giving the block back can still
  // reach it while the destructor runs.
  alignas(Async::BlockCache) static unsigned char storage[sizeof(Async::BlockCache)];
  Async::BlockCache* const cache = new (storage) Async::BlockCache;
  void* block = cache->Take(kBlockBytes);
  std::atomic<bool> destroying{false};
  std::atomic<bool> given{false};
  std::thread late([&] {
    while (!destroying.load(std::memory_order_acquire)) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    given.store(true, std::memory_order_release);
    cache->Give(block, kBlockBytes);
  });
  destroying.store(true, std::memory_order_release);
  cache->~BlockCache();
  EXPECT_TRUE(given.load(std::memory_order_acquire)) << "the cache went before its last block";
  late.join();
}

}  // namespace
