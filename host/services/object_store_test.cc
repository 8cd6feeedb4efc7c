/*
 * Checks the store with given units from two factories, chosen by the test parameter, while the
 * store itself makes its copies with the host's factory throughout. Most tests register objects,
 * send packed diffs and compare the counters that come back through the fixture's Read. The
 * threaded tests use totals that come out right only if no write is lost. A separate test without
 * a parameter checks that the stored object is a copy independent of the given one.
 */
#include "host/services/object_store.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/por/in_memory_unit_factory.h"
#include "host/por/host_unit_compare.h"
#include "host/por/host_unit_factory.h"
#include "host/services/counter_values.h"
#include "host/services/registry_errors.h"
#include "host/services/unit_builders_test_support.h"

namespace {

using HostServices::Testing::Units;
using Counters = std::map<std::string, uint64_t>;

constexpr Common::Guid kMachine{0xA, 0xB, 0xC, {1, 2, 3, 4, 5, 6, 7, 8}};
// Differs from kMachine in the last byte only, so the two are told apart only by a comparison that
// reaches the end.
constexpr Common::Guid kOther{0xA, 0xB, 0xC, {1, 2, 3, 4, 5, 6, 7, 9}};

// Any name but "host" selects the shared in-memory factory.
Por::Construction::UnitFactory& Factory(const std::string& which) {
  if (which == "host") return PorHost::GetHostUnitFactory();
  return Por::Construction::GetSharedUnitFactory();
}

// The test framework makes a new fixture for each test, so every test starts with an empty store.
class ObjectStoreTest : public testing::TestWithParam<const char*> {
 protected:
  // A missing key fails the test and gives an empty map, which tells it apart from an object
  // without counters. The values are taken out inside the reader, since the object is borrowed for
  // that call only.
  Counters Read(const Por::View::Unit& key) {
    Counters counters;
    EXPECT_TRUE(store.Read(key, [&](const Por::View::Unit& object) {
      counters = HostServices::ReadCounterValues(object);
    }));
    return counters;
  }

  Units u{Factory(GetParam())};
  HostServices::ObjectStore store;
};

TEST_P(ObjectStoreTest, ObjectsAreKeptByTheirPrimaryKey) {
  ASSERT_TRUE(store.Register(*u.CountersObject(kMachine, u.Comp("a", u.QWord(1)))).IsSuccess());
  ASSERT_TRUE(store.Register(*u.CountersObject(kOther, u.Comp("a", u.QWord(2)))).IsSuccess());

  EXPECT_EQ(store.Size(), 2u);
  EXPECT_EQ(Read(*u.Key(kMachine)), (Counters{{"a", 1}}));
  EXPECT_EQ(Read(*u.Key(kOther)), (Counters{{"a", 2}}));
  // A key is its value and its traits: without the class marker it is
  // another key.
  EXPECT_FALSE(store.Read(*u.With(u.Guid(kMachine), "PrimaryKey"), [](const Por::View::Unit&) {}));
}

TEST_P(ObjectStoreTest, EachOfManyObjectsIsFoundByItsKeyWhateverTheOrderOfRegistration) {
  // Neither rising nor falling, so the insertions cannot all happen at one end of the sorted list.
  const int order[] = {5, 0, 8, 3, 6, 1, 7, 2};  // 4 is never registered
  auto guid = [](int i) {
    return Common::Guid{0xA, 0xB, 0xC, {1, 2, 3, 4, 5, 6, 7, static_cast<uint8_t>(i)}};
  };
  for (const int i : order) {
    ASSERT_TRUE(store
                    .Register(*u.CountersObject(
                        guid(i), u.Comp("n", u.QWord(static_cast<unsigned long long>(i)))))
                    .IsSuccess());
  }
  for (const int i : order) {
    // Each object starts with its own number, so an update that hits the wrong object shows:
    // number 5 must read 15, number 8 must read 18.
    EXPECT_TRUE(
        store.Update(*u.Key(guid(i)), *u.Packed(u.Comp("Values", u.Comp("n", u.Increment(10)))))
            .IsSuccess());
    EXPECT_EQ(Read(*u.Key(guid(i))), (Counters{{"n", 10u + static_cast<unsigned>(i)}})) << i;
  }
  // Two kinds of miss: 4 lies between registered numbers, 9 lies outside their range.
  EXPECT_EQ(store.Update(*u.Key(guid(4)), *u.EmptyDiff()).GetCode(),
            HostServices::kObjectNotFoundCode);
  EXPECT_EQ(store.Update(*u.Key(guid(9)), *u.EmptyDiff()).GetCode(),
            HostServices::kObjectNotFoundCode);
}

TEST_P(ObjectStoreTest, SecondRegistrationOfAKeyFailsWithObjectExistsInItsChain) {
  ASSERT_TRUE(store.Register(*u.CountersObject(kMachine, u.Comp("a", u.QWord(1)))).IsSuccess());

  // The second object has the same key but no counters, so if it replaced the first, the map read
  // below would be empty.
  const Common::Error again = store.Register(*u.CountersObject(kMachine, u.Comp()));

  EXPECT_EQ(again.GetCode(), HostServices::kRegistrationFailedCode);
  EXPECT_EQ(again.GetCause().GetCode(), HostServices::kObjectExistsCode);
  EXPECT_EQ(again.GetCause().GetMessage(), u"An object with this key is registered already.");
  EXPECT_EQ(Read(*u.Key(kMachine)), (Counters{{"a", 1}})) << "the stored object stays";
  EXPECT_EQ(store.Size(), 1u);
}

TEST_P(ObjectStoreTest, ObjectWithoutPrimaryKeyIsRefused) {
  // The property holds a guid but carries no mark: neither its name nor its type makes it a key.
  EXPECT_EQ(store.Register(*u.Comp("ID", u.Guid(kMachine))).GetCode(),
            HostServices::kNoPrimaryKeyCode);
  EXPECT_EQ(store.Register(*u.With(u.Guid(kMachine), "PrimaryKey")).GetCode(),
            HostServices::kNoPrimaryKeyCode)
      << "the key must be a property of a composite";
  EXPECT_EQ(store.Size(), 0u);
}

TEST_P(ObjectStoreTest, UpdatesApplyToTheObjectOfTheKeyOnly) {
  ASSERT_TRUE(store.Register(*u.CountersObject(kMachine, u.Comp())).IsSuccess());
  ASSERT_TRUE(store.Register(*u.CountersObject(kOther, u.Comp())).IsSuccess());

  // The first update finds no "x" and creates it with 3, the second adds 4 to the existing
  // counter, giving 7.
  EXPECT_TRUE(
      store.Update(*u.Key(kMachine), *u.Packed(u.Comp("Values", u.Comp("x", u.Increment(3)))))
          .IsSuccess());
  EXPECT_TRUE(
      store.Update(*u.Key(kMachine), *u.Packed(u.Comp("Values", u.Comp("x", u.Increment(4)))))
          .IsSuccess());

  EXPECT_EQ(Read(*u.Key(kMachine)), (Counters{{"x", 7}}));
  EXPECT_EQ(Read(*u.Key(kOther)), (Counters{}));
}

TEST_P(ObjectStoreTest, UpdateOfAnUnknownKeyFails) {
  // The key is looked up before the patch matters, so even an empty patch fails here.
  EXPECT_EQ(store.Update(*u.Key(kMachine), *u.EmptyDiff()).GetCode(),
            HostServices::kObjectNotFoundCode);
}

// Counter "n" does not exist at first, so the threads also race to create it. A thread that comes
// second to the exclusive lock must add to the new counter, not create it again. Four threads with
// 500 increments each give 2000.
TEST_P(ObjectStoreTest, ConcurrentUpdatesLoseNothing) {
  ASSERT_TRUE(store.Register(*u.CountersObject(kMachine, u.Comp())).IsSuccess());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Each thread builds its own key and patch and uses them for all its calls, as Update only
      // reads them.
      Units own(u.f);
      const Por::UnitPtr key = own.Key(kMachine);
      const Por::UnitPtr patch = own.Packed(own.Comp("Values", own.Comp("n", own.Increment(1))));
      for (int i = 0; i < 500; ++i) store.Update(*key, *patch);
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(Read(*u.Key(kMachine)), (Counters{{"n", 2000}}));
}

// Writers of existing counters run at once under the shared lock while
// others create counters, replace a counter and read (all under the
// exclusive lock): every write lands, and a reader sees whole patches.
TEST_P(ObjectStoreTest, CounterWritesRacingCreationsReplacementsAndReadsLoseNothing) {
  ASSERT_TRUE(store.Register(*u.CountersObject(kMachine, u.Comp("a", u.QWord(0), "b", u.QWord(0))))
                  .IsSuccess());
  constexpr int kWriters = 4;
  constexpr int kWrites = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kWriters; ++t) {
    threads.emplace_back([&] {
      Units own(u.f);
      const Por::UnitPtr key = own.Key(kMachine);
      const Por::UnitPtr both =
          own.Packed(own.Comp("Values", own.Comp("a", own.Increment(2), "b", own.Increment(2))));
      const Por::UnitPtr down =
          own.Packed(own.Comp("Values", own.Comp("a", own.Decrement(1), "b", own.Decrement(1))));
      // Each round adds 2 and takes 1 away, a net gain of 1, so four writers with 400 rounds end
      // at 1600. A thread subtracts only after its own addition, so the counters never reach the
      // floor at zero, where a decrement would be cut short and spoil the total.
      for (int i = 0; i < kWrites; ++i) {
        EXPECT_TRUE(store.Update(*key, *both).IsSuccess());
        EXPECT_TRUE(store.Update(*key, *down).IsSuccess());
      }
    });
  }
  threads.emplace_back([&] {
    Units own(u.f);
    const Por::UnitPtr key = own.Key(kMachine);
    for (int i = 0; i < 50; ++i) {
      // A new counter each time, and "t" replaced by a copy with a trait.
      const std::string name = "new." + std::to_string(i);
      // A name not used before cannot be served by the existing cells, so each round forces the
      // exclusive path and a new indexing while the writers run.
      EXPECT_TRUE(
          store.Update(*key, *own.Packed(own.Comp("Values", own.Comp(name, own.Increment(1)))))
              .IsSuccess());
      Por::UnitPtr replaced =
          own.Declare(own.With(own.QWord(static_cast<unsigned long long>(i)), "Note"));
      EXPECT_TRUE(
          store.Update(*key, *own.Packed(own.Comp("Values", own.Comp("t", std::move(replaced)))))
              .IsSuccess());
      // Adds to the unit just put in place: "t" is declared as `i` and then becomes `i` + 1, which
      // shows that the new unit, not the replaced one, is counted on.
      EXPECT_TRUE(
          store.Update(*key, *own.Packed(own.Comp("Values", own.Comp("t", own.Increment(1)))))
              .IsSuccess());
    }
  });
  threads.emplace_back([&] {
    Units own(u.f);
    const Por::UnitPtr key = own.Key(kMachine);
    for (int i = 0; i < 50; ++i) {
      // Every writer's patch changes "a" and "b" by the same amount, so a difference would mean
      // that the reader saw half a patch.
      store.Read(*key, [](const Por::View::Unit& object) {
        const Counters counters = HostServices::ReadCounterValues(object);
        EXPECT_EQ(counters.at("a"), counters.at("b")) << "a patch is seen whole or not at all";
      });
    }
  });
  for (std::thread& thread : threads) thread.join();

  const Counters counters = Read(*u.Key(kMachine));
  EXPECT_EQ(counters.at("a"), uint64_t{kWriters * kWrites});
  EXPECT_EQ(counters.at("b"), uint64_t{kWriters * kWrites});
  EXPECT_EQ(counters.at("t"), 50u) << "49, declared last, then incremented";
  // The counters "a", "b" and "t", and the 50 named "new.0" to "new.49".
  EXPECT_EQ(counters.size(), 53u);
}

// Counter writes of every kind, on counters that exist (the shared path)
// and on ones that do not or do not fit (the exclusive path): the stored
// values and the errors are the same as the patch rules give.
TEST_P(ObjectStoreTest, CounterWritesOnExistingCountersFollowThePatchRules) {
  constexpr unsigned long long kMax = ~0ull;
  ASSERT_TRUE(
      store
          .Register(*u.CountersObject(
              kMachine, u.Comp("low", u.QWord(2), "high", u.QWord(kMax - 1), "set", u.QWord(5),
                               "text", u.Str(u"x"), "marked", u.With(u.QWord(1), "Note"))))
          .IsSuccess());
  const Por::UnitPtr key = u.Key(kMachine);
  // The entry is moved into its patch, so the array is not const and each case can run once only.
  struct Case {
    const char* name;
    Por::UnitPtr entry;
    uint32_t code;
  };
  // The cases run in order on one object and build on each other. "low" goes from 2 down by 5 and
  // stops at 0, "high" goes from kMax - 1 up by 5 and stops at kMax, "marked" becomes 3 and is
  // then declared as 7. The refused second entry for "low" must leave its 0 alone, and "fresh"
  // starts from nothing and gets 4.
  Case cases[] = {
      {"low", u.Decrement(5), 0},
      {"high", u.Increment(5), 0},
      {"set", u.Declare(u.QWord(9)), 0},
      {"marked", u.Increment(2), 0},
      {"marked", u.Declare(u.QWord(7)), 0},
      {"text", u.Increment(1), HostServices::kPatchMismatchCode},
      {"low", u.With(u.QWord(1), "IncrementState", u.Str(u"1")), HostServices::kMalformedPatchCode},
      {"fresh", u.Increment(4), 0},
  };
  for (Case& c : cases) {
    EXPECT_EQ(store.Update(*key, *u.Packed(u.Comp("Values", u.Comp(c.name, std::move(c.entry)))))
                  .GetCode(),
              c.code)
        << c.name;
  }
  // A patch without content succeeds and changes nothing.
  EXPECT_EQ(store.Update(*key, *u.EmptyDiff()).GetCode(), 0u);

  // "text" is missing here because a string is not read as a counter.
  EXPECT_EQ(Read(*key),
            (Counters{{"low", 0}, {"high", kMax}, {"set", 9}, {"marked", 7}, {"fresh", 4}}));
}

INSTANTIATE_TEST_SUITE_P(BothFactories, ObjectStoreTest, testing::Values("in-memory", "host"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           // The names are mapped because a test name may not contain the hyphen
                           // of "in-memory".
                           return std::string(info.param) == "host" ? "HostUnits" : "AddonUnits";
                         });

TEST(ObjectStoreCopyTest, StoredObjectIsAnEqualCopyThatOutlivesTheGivenUnits) {
  HostServices::ObjectStore store;
  Units u(Por::Construction::GetSharedUnitFactory());
  {
    // The object lives in this block only. Inside it the stored unit is compared with the
    // original, equal but at another address; after it with one built anew, when the original is
    // gone.
    const Por::UnitPtr object = u.CountersObject(kMachine, u.Comp("a", u.QWord(5)));
    ASSERT_TRUE(store.Register(*object).IsSuccess());
    store.Read(*u.Key(kMachine), [&](const Por::View::Unit& stored) {
      EXPECT_TRUE(PorHost::AreUnitsEqual(stored, *object));
      EXPECT_NE(&stored, object.get());
    });
  }
  Units host(PorHost::GetHostUnitFactory());
  const Por::UnitPtr expected = host.CountersObject(kMachine, host.Comp("a", host.QWord(5)));
  EXPECT_TRUE(store.Read(*host.Key(kMachine), [&](const Por::View::Unit& stored) {
    EXPECT_TRUE(PorHost::AreUnitsEqual(stored, *expected));
  }));
}

}  // namespace
