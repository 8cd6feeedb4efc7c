/*
 * Runs RecursiveLock on real threads to show that only the last unlock lets another thread in, and
 * that exclusion survives contention and tear-down. Exclusion is judged by plain int counters: two
 * threads inside at once could lose an increment and leave the sum short. The workers are joined
 * before a counter is read, so that read needs no lock.
 */
#include "common/unix/recursive_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace Common {
namespace {

constinit RecursiveLock staticLock;

TEST(RecursiveLockTest, ASecondThreadAcquiresOnlyAfterTheOwnersLastUnlock) {
  RecursiveLock lock;
  lock.Lock();
  lock.Lock();
  std::atomic<bool> acquired{false};
  std::thread other([&] {
    RecursiveLockGuard guard(lock);
    acquired = true;
  });

  // Recursion drops from 2 to 1: owner_ stays set and nothing is posted, so the other thread
  // cannot get in yet.
  lock.Unlock();
  EXPECT_FALSE(acquired.load()) << "acquired while the owner still held one level";
  lock.Unlock();
  other.join();

  EXPECT_TRUE(acquired.load());
  // Free again: this thread takes it at once.
  lock.Lock();
  lock.Unlock();
}

// Runs `threads` threads that each take `lock` twice (recursively) `rounds`
// times and bump a counter it guards; returns the counter.
int HammerLock(RecursiveLock& lock, int threads, int rounds) {
  int counter = 0;  // guarded by lock
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < rounds; ++i) {
        RecursiveLockGuard outer(lock);
        // Takes the recursive path in Lock, past the semaphore; its release leaves outer still
        // holding the lock.
        RecursiveLockGuard inner(lock);
        ++counter;
      }
    });
  }
  for (auto& worker : workers) worker.join();
  return counter;
}

TEST(RecursiveLockTest, ContendedRecursiveLockingExcludesOtherThreads) {
  RecursiveLock lock;

  EXPECT_EQ(HammerLock(lock, 4, 2000), 8000);
}

TEST(RecursiveLockTest, AConstantInitialisedStaticLockWorks) {
  EXPECT_EQ(HammerLock(staticLock, 3, 1000), 3000);
}

TEST(RecursiveLockTest, TheLockStaysUsableAfterTearDown) {
  RecursiveLock lock;
  EXPECT_EQ(HammerLock(lock, 2, 500), 1000);

  lock.TearDown();
  // The lock is already marked destroyed, so Lock itself runs a tear-down step and finds no
  // semaphore left to free.
  lock.TearDown();

  EXPECT_EQ(HammerLock(lock, 3, 500), 1500);
}

TEST(RecursiveLockTest, TearDownWhileOtherThreadsContendKeepsExclusion) {
  RecursiveLock lock;
  std::atomic<bool> stop{false};
  int counter = 0;  // guarded by lock
  std::vector<std::thread> workers;
  constexpr int kThreads = 3;
  constexpr int kRounds = 1000;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        RecursiveLockGuard guard(lock);
        ++counter;
      }
    });
  }
  std::thread tearer([&] {
    while (!stop.load()) lock.TearDown();
  });
  for (auto& worker : workers) worker.join();
  // Set only after the workers end, so tear-downs can overlap their whole run.
  stop = true;
  tearer.join();

  EXPECT_EQ(counter, kThreads * kRounds);
}

}  // namespace
}  // namespace Common
