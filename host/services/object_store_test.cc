#include "host/services/object_store.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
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
constexpr Common::Guid kOther{0xA, 0xB, 0xC, {1, 2, 3, 4, 5, 6, 7, 9}};

Por::Construction::UnitFactory& Factory(const std::string& which) {
  if (which == "host") return PorHost::GetHostUnitFactory();
  return Por::Construction::GetSharedUnitFactory();
}

class ObjectStoreTest : public testing::TestWithParam<const char*> {
 protected:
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

TEST_P(ObjectStoreTest, SecondRegistrationOfAKeyFailsWithObjectExistsInItsChain) {
  ASSERT_TRUE(store.Register(*u.CountersObject(kMachine, u.Comp("a", u.QWord(1)))).IsSuccess());

  const Common::Error again = store.Register(*u.CountersObject(kMachine, u.Comp()));

  EXPECT_EQ(again.GetCode(), HostServices::kRegistrationFailedCode);
  EXPECT_EQ(again.GetCause().GetCode(), HostServices::kObjectExistsCode);
  EXPECT_EQ(again.GetCause().GetMessage(), u"An object with this key is registered already.");
  EXPECT_EQ(Read(*u.Key(kMachine)), (Counters{{"a", 1}})) << "the stored object stays";
  EXPECT_EQ(store.Size(), 1u);
}

TEST_P(ObjectStoreTest, ObjectWithoutPrimaryKeyIsRefused) {
  EXPECT_EQ(store.Register(*u.Comp("ID", u.Guid(kMachine))).GetCode(), HostServices::kNoPrimaryKeyCode);
  EXPECT_EQ(store.Register(*u.With(u.Guid(kMachine), "PrimaryKey")).GetCode(), HostServices::kNoPrimaryKeyCode)
      << "the key must be a property of a composite";
  EXPECT_EQ(store.Size(), 0u);
}

TEST_P(ObjectStoreTest, UpdatesApplyToTheObjectOfTheKeyOnly) {
  ASSERT_TRUE(store.Register(*u.CountersObject(kMachine, u.Comp())).IsSuccess());
  ASSERT_TRUE(store.Register(*u.CountersObject(kOther, u.Comp())).IsSuccess());

  EXPECT_TRUE(store.Update(*u.Key(kMachine), *u.Packed(u.Comp("Values", u.Comp("x", u.Increment(3))))).IsSuccess());
  EXPECT_TRUE(store.Update(*u.Key(kMachine), *u.Packed(u.Comp("Values", u.Comp("x", u.Increment(4))))).IsSuccess());

  EXPECT_EQ(Read(*u.Key(kMachine)), (Counters{{"x", 7}}));
  EXPECT_EQ(Read(*u.Key(kOther)), (Counters{}));
}

TEST_P(ObjectStoreTest, UpdateOfAnUnknownKeyFails) {
  EXPECT_EQ(store.Update(*u.Key(kMachine), *u.EmptyDiff()).GetCode(), HostServices::kObjectNotFoundCode);
}

TEST_P(ObjectStoreTest, ConcurrentUpdatesLoseNothing) {
  ASSERT_TRUE(store.Register(*u.CountersObject(kMachine, u.Comp())).IsSuccess());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      Units own(u.f);
      const Por::UnitPtr key = own.Key(kMachine);
      const Por::UnitPtr patch = own.Packed(own.Comp("Values", own.Comp("n", own.Increment(1))));
      for (int i = 0; i < 500; ++i) store.Update(*key, *patch);
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(Read(*u.Key(kMachine)), (Counters{{"n", 2000}}));
}

INSTANTIATE_TEST_SUITE_P(BothFactories, ObjectStoreTest, testing::Values("in-memory", "host"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "host" ? "HostUnits" : "AddonUnits";
                         });

TEST(ObjectStoreCopyTest, StoredObjectIsAnEqualCopyThatOutlivesTheGivenUnits) {
  HostServices::ObjectStore store;
  Units u(Por::Construction::GetSharedUnitFactory());
  {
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
