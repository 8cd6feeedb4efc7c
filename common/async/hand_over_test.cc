// Async::HandOver: readers racing exchanges (run under ThreadSanitizer in
// CI) never use an object after its deletion, and an exchange tells the
// synchronization storage before it waits for a reader.
#include "common/async/hand_over.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "common/async/synchronization_callback.h"
#include "common/async/synchronization_storage.h"

namespace {

// An object that knows whether it is in use: readers count themselves in
// and out, and write a plain field the deletion also writes (a race the
// sanitizer reports if a reader is still inside).
struct Served {
  explicit Served(uint64_t generation) : generation(generation) {}
  ~Served() {
    if (inside.load() != 0) deletedInUse.fetch_add(1);
    generation = 0;
  }
  uint64_t generation;
  std::atomic<int> inside{0};
  static inline std::atomic<int> deletedInUse{0};
};

TEST(HandOverTest, ReadersRacingExchangesNeverUseADeletedObject) {
  constexpr int kReaders = 6;
  constexpr uint64_t kExchanges = 300;
  Async::HandOver<Served> handOver;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> reads{0};
  std::atomic<int> stale{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      uint64_t last = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        const Async::HandOver<Served>::Reader reader(handOver);
        Served* served = reader.Get();
        if (served == nullptr) continue;
        served->inside.fetch_add(1);
        const uint64_t generation = served->generation;
        // Objects are exchanged in order: a reader never goes back.
        if (generation == 0 || generation < last) stale.fetch_add(1);
        last = generation;
        reads.fetch_add(1, std::memory_order_relaxed);
        served->inside.fetch_sub(1);
      }
    });
  }
  for (uint64_t g = 1; g <= kExchanges; ++g) {
    handOver.Exchange(std::make_unique<Served>(g)).reset();
    if (g % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  handOver.Exchange(nullptr).reset();
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(Served::deletedInUse.load(), 0) << "an object was deleted while a reader used it";
  EXPECT_EQ(stale.load(), 0) << "a reader saw a deleted or an older object";
  EXPECT_GT(reads.load(), 0u);
  EXPECT_FALSE(handOver.HasObject());
}

// Counts the waits the exchanging thread announces.
class CountingCallback : public Async::SynchronizationCallback {
 public:
  bool OnWait(uint32_t) override {
    ++waits;
    return true;
  }
  int waits = 0;
};

TEST(HandOverTest, AnExchangeThatWaitsForAReaderTellsTheStorageFirst) {
  Async::HandOver<Served> handOver;
  handOver.Exchange(std::make_unique<Served>(1));
  std::atomic<bool> inside{false};
  std::atomic<bool> leave{false};
  std::thread reader([&] {
    const Async::HandOver<Served>::Reader reading(handOver);
    inside = true;
    while (!leave.load()) std::this_thread::yield();
  });
  while (!inside.load()) std::this_thread::yield();

  CountingCallback callback;
  ASSERT_TRUE(Async::TlsSynchronizationCallbackStorage::Instance().Install(&callback));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    leave = true;
  });
  const std::unique_ptr<Served> old = handOver.Exchange(nullptr);
  Async::TlsSynchronizationCallbackStorage::Instance().Uninstall();
  EXPECT_TRUE(leave.load()) << "the exchange returned while the reader was inside";
  EXPECT_GE(callback.waits, 1) << "the wait was not announced";
  release.join();
  reader.join();
}

}  // namespace
