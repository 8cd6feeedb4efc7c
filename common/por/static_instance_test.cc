/*
 * Counts creator runs and compares pointers to check that a unit is made on first use, kept, and
 * shared between threads. Each test has its own local StaticInstance, and those that count
 * creations reset the shared counter first. The last test sends several threads at one fresh
 * instance over many rounds, because a given round may not produce a race.
 */
#include "common/por/static_instance.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/por/algorithm_test_support.h"
#include "common/por/const_data_accessor.h"
#include "common/por/equality.h"

namespace {

using namespace Por::Testing;

// Atomic because the creator can run on several threads at once in the race test.
std::atomic<int> creations{0};

Por::UnitPtr MakeCountedUnit() {
  creations.fetch_add(1, std::memory_order_relaxed);
  return Obj("a", SDWord(1));
}

TEST(StaticInstanceTest, CreatesOnFirstUseAndReturnsTheSameUnitAfterwards) {
  creations = 0;
  Por::Util::StaticInstance instance(&MakeCountedUnit);
  EXPECT_EQ(creations.load(), 0) << "created before first use";

  const Por::Construction::Unit* first = Por::Util::GetInstance(instance);
  const Por::Construction::Unit* second = Por::Util::GetInstance(instance);

  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(creations.load(), 1);
  EXPECT_TRUE(Por::Util::AreUnitsEqual(*first, *Obj("a", SDWord(1))));
}

TEST(StaticInstanceTest, AnEmptyCreationIsNotKept) {
  creations = 0;
  Por::Util::StaticInstance instance([]() -> Por::UnitPtr {
    creations.fetch_add(1);
    return nullptr;
  });
  EXPECT_EQ(Por::Util::GetInstance(instance), nullptr);
  // An empty creation leaves the slot null, so this call runs the creator again: two calls, two
  // creations.
  EXPECT_EQ(Por::Util::GetInstance(instance), nullptr);
  EXPECT_EQ(creations.load(), 2);
}

TEST(StaticInstanceTest, AThrowingCreatorInstallsNothing) {
  // Static because a lambda that converts to a plain function pointer cannot capture a local
  // variable.
  static bool fail = true;
  Por::Util::StaticInstance instance([]() -> Por::UnitPtr {
    if (fail) throw Common::Error(0x00FA0001, Common::MakeLineTag("t", "t", 1));
    return Nil();
  });
  EXPECT_THROW(Por::Util::GetInstance(instance), Common::Error);
  fail = false;
  EXPECT_NE(Por::Util::GetInstance(instance), nullptr);
}

TEST(StaticInstanceTest, ThreadsRacingOnAFreshInstanceAllReceiveTheOneInstalledUnit) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 50;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    creations = 0;
    Por::Util::StaticInstance instance(&MakeCountedUnit);
    std::atomic<int> ready{0};
    std::vector<const Por::Construction::Unit*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        // Spins until all eight threads have started, so that their GetInstance calls are likely
        // to overlap.
        while (ready.load() < kThreads) {
        }
        // Each thread writes only its own element, and the main thread reads them after the joins,
        // so no lock is needed.
        seen[t] = Por::Util::GetInstance(instance);
        // Reading the installed unit on every thread checks that it was
        // published completely.
        EXPECT_NE(Por::Util::FindProperty(*seen[t], "a"), nullptr);
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]);
    // The count depends on timing: 1 when one thread installs before the others look, up to 8 when
    // all find the slot empty.
    EXPECT_GE(creations.load(), 1);
    EXPECT_LE(creations.load(), kThreads);
  }
}

}  // namespace
