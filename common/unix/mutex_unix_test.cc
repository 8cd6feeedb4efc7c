/*
 * These tests check the mutex from outside: one thread holds it while another tries to take it,
 * and an atomic flag or a shared counter shows whether it was kept out. They cover nested locking,
 * a static mutex, thread identifiers and an unlock by the wrong thread. That last misuse shows up
 * as a trace record, so its test reads the assertion through a TraceRecorder.
 */
#include "common/unix/mutex_unix.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/safe_assert.h"
#include "common/string.h"
#include "common/trace_recorder_test_support.h"

namespace Common {
namespace {

// constinit makes the build fail if the constructor ever stops being a constant expression.
constinit Mutex staticMutex;

TEST(MutexTest, AThreadLocksItsMutexAgainAndFreesItAfterTheLastUnlock) {
  Mutex mutex;
  mutex.Lock();
  mutex.Lock();
  // Two locks less one unlock leave one level held, so the other thread must block until the
  // second unlock.
  mutex.Unlock();
  std::atomic<bool> acquired{false};
  std::thread other([&] {
    MutexLock lock(mutex);
    acquired = true;
  });

  // Still held once: the other thread cannot have acquired it yet.
  EXPECT_FALSE(acquired.load());
  mutex.Unlock();
  other.join();

  EXPECT_TRUE(acquired.load());
}

TEST(MutexTest, AConstantInitialisedMutexExcludesOtherThreads) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  int counter = 0;  // guarded by staticMutex

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&counter] {
      for (int i = 0; i < kRounds; ++i) {
        MutexLock outer(staticMutex);
        // The second lock would deadlock on a mutex that is not recursive. Both guards release at
        // the end of the round, and a lost increment would leave the counter below 8000.
        MutexLock inner(staticMutex);
        ++counter;
      }
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(counter, kThreads * kRounds);
}

TEST(MutexTest, CurrentThreadDiffersBetweenThreads) {
  const pthread_t self = Mutex::CurrentThread();
  pthread_t other{};
  std::thread([&] { other = Mutex::CurrentThread(); }).join();

  EXPECT_TRUE(pthread_equal(self, pthread_self()));
  // The main thread is still running, so its identifier cannot have been reused for the other one.
  EXPECT_FALSE(pthread_equal(self, other));
}

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

TEST(MutexTest, UnlockFromANonOwnerIsReportedAndLeavesTheOwnersHold) {
  // ThreadSanitizer reports a non-owner unlock itself, which is the misuse
  // this test makes on purpose.
  if (kThreadSanitizer) GTEST_SKIP() << "deliberate misuse that ThreadSanitizer reports";
  // Without this mode bit a safe assertion leaves no trace record, and the checks on records below
  // would fail.
  if ((Detail::SafeAssertMode() & Detail::kAssertEvent) == 0) {
    GTEST_SKIP() << "safe assertions are not traced in this environment";
  }
  Testing::TraceRecorder recorder;
  Mutex mutex;
  mutex.Lock();

  // Joined at once, so the failed unlock is over before the next thread tests whether the owner
  // still holds the mutex.
  std::thread([&] { mutex.Unlock(); }).join();
  std::atomic<bool> acquired{false};
  std::thread other([&] {
    MutexLock lock(mutex);
    acquired = true;
  });
  EXPECT_FALSE(acquired.load()) << "a non-owner unlock released the mutex";
  mutex.Unlock();
  other.join();

  const auto records = recorder.Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].level, 5);
  EXPECT_EQ(records[0].module, 0);
  EXPECT_EQ(records[0].case_, 27);
  // Built from the literal arguments that Mutex::Unlock passes to SafeAssert, so changing them
  // there means changing this text too.
  EXPECT_EQ(records[0].text,
            u"Assertion failed: ret == 0 && \"Probably unlock from non-owner thread!\", "
            u"file common/unix/mutex_unix, line 51");
}

}  // namespace
}  // namespace Common
