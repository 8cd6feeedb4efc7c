/*
 * These tests set and wait on events of both reset kinds, with zero, finite and infinite limits.
 * Where a thread must really be blocked, the test first spins in AwaitWaiters, then calls Set,
 * joins the thread and uses Wait(0) to see whether a signal is left. Threads are joined before
 * their event goes out of scope, since an event must not be destroyed while a wait is still using
 * it.
 */
#include "common/unix/event_unix.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace Common {
namespace {

// Spins until `event` has `count` blocked waits. Bounded by the test: every
// thread it waits for is about to block.
void AwaitWaiters(const Event& event, size_t count) {
  while (event.WaitingCount() != count) std::this_thread::yield();
}

TEST(EventTest, AZeroLimitWaitOnAnUnsetEventFailsAtOnceWithoutAWaiterList) {
  Event event(/*manualReset=*/false, /*signaled=*/false);

  EXPECT_FALSE(event.Wait(0));
  // A zero limit returns before the list is created, so polling an event allocates nothing.
  EXPECT_FALSE(event.HasWaiterList());
}

TEST(EventTest, AnInitiallySignaledEventSatisfiesTheFirstWait) {
  Event automatic(false, true);
  Event manual(true, true);

  EXPECT_TRUE(automatic.Wait(0));
  EXPECT_FALSE(automatic.Wait(0)) << "an automatic-reset event stayed set";
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.Wait(0)) << "a manual-reset event was reset by a wait";
}

TEST(EventTest, AnAutomaticEventSetWithNobodyWaitingStaysSetUntilTheNextWait) {
  Event event(false, false);

  event.Set();
  // Signals are not counted: two Sets store one, which the first wait below takes and the second
  // no longer finds.
  event.Set();  // already set: no effect

  EXPECT_TRUE(event.Wait(Event::kInfinite));
  EXPECT_FALSE(event.Wait(0));
}

TEST(EventTest, AManualEventWakesEveryWaiterAndStaysSet) {
  Event event(true, false);
  constexpr int kWaiters = 3;
  std::atomic<int> woken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&] {
      if (event.Wait(Event::kInfinite)) ++woken;
    });
  }
  // Without this, a slow thread could find the event already set and return without blocking, and
  // waking would go untested.
  AwaitWaiters(event, kWaiters);

  event.Set();
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(woken.load(), kWaiters);
  EXPECT_TRUE(event.Wait(0));
  EXPECT_TRUE(event.Wait(1000));
  // Each Wait removes its own entry before it returns, so after the joins none can remain.
  EXPECT_EQ(event.WaitingCount(), 0u);
}

TEST(EventTest, AnAutomaticEventReleasesOneWaiterPerSet) {
  Event event(false, false);
  std::atomic<int> woken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      if (event.Wait(Event::kInfinite)) ++woken;
    });
  }
  AwaitWaiters(event, 2);

  event.Set();
  // A released waiter stays in the list until its Wait has relocked the event, so a count of 1
  // means that the first release is complete.
  AwaitWaiters(event, 1);
  EXPECT_FALSE(event.Wait(0)) << "the event stayed set although a waiter took it";
  event.Set();
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(woken.load(), 2);
  EXPECT_FALSE(event.Wait(0));
}

TEST(EventTest, ATimedWaitOnAnUnsetEventFailsAfterItsLimit) {
  Event event(true, false);
  const auto start = std::chrono::steady_clock::now();

  const bool result = event.Wait(30);

  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(result);
  // The deadline is taken on the realtime clock at microsecond precision;
  // allow that rounding against the steady clock.
  EXPECT_GE(elapsed, std::chrono::microseconds(30000 - 1000));
  EXPECT_EQ(event.WaitingCount(), 0u) << "the timed-out waiter was left in the list";
}

TEST(EventTest, ATimedWaitReturnsTrueWhenSetBeforeItsLimit) {
  Event event(false, false);
  bool result = false;
  // The limit is far longer than the test needs, so a true result comes from the Set. A plain bool
  // is enough because join orders the write before the read.
  std::thread waiter([&] { result = event.Wait(60000); });
  AwaitWaiters(event, 1);

  event.Set();
  waiter.join();

  EXPECT_TRUE(result);
  EXPECT_FALSE(event.Wait(0));
}

TEST(EventTest, ATimedOutWaiterIsNotWokenAndTheLaterSetStaysForTheNextWaiter) {
  Event event(false, false);

  // The timed-out wait leaves an existing but empty list. The Set below finds nobody to claim and
  // keeps the event set.
  EXPECT_FALSE(event.Wait(5));
  event.Set();

  EXPECT_TRUE(event.Wait(0));
}

// A Set racing with a timing-out wait: the signal is taken exactly once,
// either by the wait or by the next wait after both are done.
TEST(EventTest, ASetRacingATimeoutIsNeitherLostNorDelivered) {
  constexpr int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    Event event(false, false);
    bool waited = false;
    // The limit cycles through 0, 1 and 2 ms, so the rounds cover waits that never block as well
    // as short ones that may expire around the Set.
    std::thread waiter([&] { waited = event.Wait(static_cast<uint32_t>(round % 3)); });
    event.Set();
    waiter.join();

    const bool left = event.Wait(0);

    // Exactly one of the two must be true: both false would mean a lost signal, both true one
    // signal delivered twice.
    EXPECT_NE(waited, left) << "waited=" << waited << " left set=" << left;
  }
}

TEST(EventTest, SeveralThreadsSettingAndWaitingOnAManualEventAllSeeIt) {
  constexpr int kThreads = 4;
  Event event(true, false);
  std::atomic<int> woken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Threads 0 and 2 set the event, and the later Set finds it set and does nothing. No wait
      // clears a manual event, so threads 1 and 3 get through whether they arrive before or after
      // the Set.
      if (i % 2 == 0) event.Set();
      if (event.Wait(Event::kInfinite)) ++woken;
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(woken.load(), kThreads);
}

}  // namespace
}  // namespace Common
