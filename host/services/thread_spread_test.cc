#include "host/services/thread_spread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace {

// Readers that take the shared side back to back, as the registry's
// writers of existing counters do, and one writer that must get through
// them again and again. Each reader counts the acquisitions it makes while
// the writer waits for the lock, and stops when the writer is done or its
// count reaches kReaderCap: a writer held off by readers lets them reach
// the cap long before its rounds are done, while one that comes first
// waits only for the readers inside. No clock is read.
TEST(SpreadSharedMutexTest, AWriterGetsThroughReadersThatKeepComing) {
  constexpr int kReaders = 12;
  constexpr uint64_t kReaderCap = 1'000'000;
  constexpr int kWriterRounds = 200;
  HostServices::SpreadSharedMutex mutex;
  std::atomic<bool> writerDone{false};
  std::atomic<bool> writerWaiting{false};
  std::atomic<bool> writerInside{false};
  std::atomic<int> readersCapped{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> readersStarted{0};
  std::atomic<uint64_t> sink{0};
  uint64_t guarded = 0;  // written by the writer, read by the readers

  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      readersStarted.fetch_add(1);
      uint64_t taken = 0;
      uint64_t seen = 0;
      while (!writerDone.load(std::memory_order_relaxed)) {
        if (taken > kReaderCap) {
          readersCapped.fetch_add(1);
          return;
        }
        std::shared_lock<HostServices::SpreadSharedMutex> reading(mutex);
        if (writerWaiting.load(std::memory_order_relaxed)) ++taken;
        if (writerInside.load(std::memory_order_relaxed)) overlaps.fetch_add(1);
        // A little work under the lock, as an update of a few counters.
        for (int i = 0; i < 64; ++i) seen += guarded + static_cast<uint64_t>(i);
        std::atomic_signal_fence(std::memory_order_seq_cst);
      }
      sink.fetch_add(seen, std::memory_order_relaxed);  // keeps the work from being dropped
    });
  }
  while (readersStarted.load() < kReaders) std::this_thread::yield();

  for (int round = 0; round < kWriterRounds; ++round) {
    writerWaiting.store(true, std::memory_order_relaxed);
    std::unique_lock<HostServices::SpreadSharedMutex> writing(mutex);
    writerWaiting.store(false, std::memory_order_relaxed);
    writerInside.store(true, std::memory_order_relaxed);
    ++guarded;
    writerInside.store(false, std::memory_order_relaxed);
  }
  writerDone.store(true);
  for (std::thread& reader : readers) reader.join();

  EXPECT_EQ(readersCapped.load(), 0)
      << "readers made " << kReaderCap << " acquisitions each before the writer's " << kWriterRounds
      << " rounds were through";
  EXPECT_EQ(overlaps.load(), 0) << "a reader ran beside the writer";
}

// Two writers and readers: every writer round is exclusive, and the
// readers still get in between writers.
TEST(SpreadSharedMutexTest, WritersExcludeEachOtherAndReadersGetInBetween) {
  HostServices::SpreadSharedMutex mutex;
  uint64_t value = 0;  // guarded by mutex
  std::atomic<uint64_t> reads{0};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      std::shared_lock<HostServices::SpreadSharedMutex> reading(mutex);
      EXPECT_EQ(value % 2, 0u) << "a reader saw a writer's half-made change";
      reads.fetch_add(1);
    }
  });
  auto write = [&] {
    for (int i = 0; i < 2000; ++i) {
      std::unique_lock<HostServices::SpreadSharedMutex> writing(mutex);
      ++value;
      ++value;
    }
  };
  std::thread a(write);
  std::thread b(write);
  a.join();
  b.join();
  // The reader takes the lock at least once more once the writers are done.
  const uint64_t before = reads.load();
  while (reads.load() == before) std::this_thread::yield();
  done.store(true);
  reader.join();
  EXPECT_EQ(value, 8000u);
}

}  // namespace
