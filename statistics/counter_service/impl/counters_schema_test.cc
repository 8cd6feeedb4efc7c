/*
 * Checks the key and the object of a machine's counters by walking their traits and properties
 * through the view interfaces. Two helpers gather names and units in the order visited, as
 * pointers, so that tests can compare order, number, content and addresses. The shape tests run
 * with two factories, while a last test makes one creation after another fail and expects the
 * exception to reach the caller.
 */
#include "statistics/counter_service/impl/counters_schema.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "common/por/composite_value.h"
#include "common/por/equality.h"
#include "common/por/forwarding_factory_test_support.h"
#include "common/por/host_factory_test_support.h"
#include "common/por/in_memory_unit_factory.h"
#include "common/por/item_processor.h"
#include "common/por/property.h"
#include "common/por/trait.h"
#include "common/por/traits.h"
#include "common/por/unit_visitor_adaptor.h"
#include "common/por/value.h"

namespace {

using Por::Construction::UnitFactory;

constexpr Common::Guid kMachine{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};

using Por::Testing::HostFactory;

// Owns nothing: both pointers lead into the unit that was walked, which must outlive this. The
// tests therefore keep the key or object in a local variable while they use the result.
struct Named {
  const Por::PropertyName* name;
  const Por::View::Unit* unit;
};

std::vector<Named> TraitsOf(const Por::View::Unit& unit) {
  std::vector<Named> traits;
  auto keep = Por::MakeItemProcessor<const Por::View::Trait>([&](const Por::View::Trait& trait) {
    traits.push_back({&trait.GetName(), &trait.GetUnit()});
  });
  unit.GetTraits().ForEach(keep);
  return traits;
}

// A unit that is not a composite gives an empty result, just as an empty composite does. A test
// for emptiness therefore has to check the unit's kind separately, as the one for "Values" does.
std::vector<Named> PropertiesOf(const Por::View::Unit& unit) {
  std::vector<Named> properties;
  const auto* composite = Por::View::GetIf<Por::View::CompositeValue>(unit);
  if (composite == nullptr) return properties;
  auto keep =
      Por::MakeItemProcessor<const Por::View::Property>([&](const Por::View::Property& property) {
        properties.push_back({&property.GetName(), &property.GetUnit()});
      });
  composite->ForEach(keep);
  return properties;
}

bool IsNil(const Por::View::Unit& unit) {
  return Por::View::GetIf<Por::View::NilValue>(unit) != nullptr;
}

class CountersSchemaTest : public testing::TestWithParam<const char*> {
 protected:
  UnitFactory& Factory() {
    // Compared as text, since the parameter is a char pointer. Any parameter other than "host"
    // selects the in-memory factory.
    return std::string(GetParam()) == "host" ? HostFactory()
                                             : Por::Construction::GetSharedUnitFactory();
  }
};

TEST_P(CountersSchemaTest, KeyIsTheMachineGuidWithItsTwoMarkers) {
  const Por::UnitPtr key = Statistics::MakeCountersKey(kMachine, Factory());

  const auto* guid = Por::View::GetIf<Por::View::ComplexValue<Por::Guid>>(*key);
  ASSERT_NE(guid, nullptr);
  EXPECT_EQ(guid->Get(), kMachine);
  const std::vector<Named> traits = TraitsOf(*key);
  ASSERT_EQ(traits.size(), 2u);
  EXPECT_STREQ(traits[0].name->GetText(), "PrimaryKey");
  EXPECT_STREQ(traits[1].name->GetText(), "Statistics::Counters");
  EXPECT_TRUE(IsNil(*traits[0].unit));
  EXPECT_TRUE(IsNil(*traits[1].unit));
  // Literal names are referenced, never copied.
  EXPECT_EQ(traits[0].name->GetText(), Statistics::kPrimaryKeyName);
  // EXPECT_EQ on char pointers compares addresses, unlike EXPECT_STREQ above. The name constants
  // are inline variables with one address in the whole program, so this test and the code that
  // builds the key refer to the same text.
  EXPECT_EQ(traits[1].name->GetText(), Statistics::kCountersClassTraitName);
}

TEST_P(CountersSchemaTest, ObjectHasItsClassTheKeyAndNoCounters) {
  const Por::UnitPtr key = Statistics::MakeCountersKey(kMachine, Factory());
  const Por::UnitPtr object = Statistics::MakeCountersObject(*key, Factory());

  const std::vector<Named> traits = TraitsOf(*object);
  ASSERT_EQ(traits.size(), 1u);
  EXPECT_STREQ(traits[0].name->GetText(), "Is");
  const auto* className =
      Por::View::GetIf<Por::View::ComplexValue<Common::String>>(*traits[0].unit);
  ASSERT_NE(className, nullptr);
  EXPECT_EQ(className->Get(), u"Statistics::Counters");
  // The class string is a plain value without traits of its own, in contrast to the ID, whose two
  // traits belong to it.
  EXPECT_TRUE(TraitsOf(*traits[0].unit).empty());

  const std::vector<Named> properties = PropertiesOf(*object);
  ASSERT_EQ(properties.size(), 2u);
  EXPECT_STREQ(properties[0].name->GetText(), "ID");
  EXPECT_STREQ(properties[1].name->GetText(), "Values");
  EXPECT_EQ(properties[0].name->GetText(), Statistics::kIdName);
  EXPECT_EQ(properties[1].name->GetText(), Statistics::kValuesName);
  // Equal content and a different address together show a copy: the object does not refer to the
  // caller's key.
  EXPECT_TRUE(Por::Util::AreUnitsEqual(*properties[0].unit, *key))
      << "ID is the key, both traits included";
  EXPECT_NE(properties[0].unit, key.get()) << "ID is a copy";
  ASSERT_NE(Por::View::GetIf<Por::View::CompositeValue>(*properties[1].unit), nullptr);
  EXPECT_TRUE(PropertiesOf(*properties[1].unit).empty());
  EXPECT_TRUE(TraitsOf(*properties[1].unit).empty());
}

TEST_P(CountersSchemaTest, ObjectsOfTwoMachinesDifferOnlyInTheirKeys) {
  Common::Guid other = kMachine;
  // Flips the lowest bit of the last byte, turning 8 into 9, so the two GUIDs differ as little as
  // possible.
  other.data4[7] ^= 1;
  const Por::UnitPtr key = Statistics::MakeCountersKey(kMachine, Factory());
  const Por::UnitPtr otherKey = Statistics::MakeCountersKey(other, Factory());

  EXPECT_FALSE(Por::Util::AreUnitsEqual(*key, *otherKey));
  EXPECT_FALSE(Por::Util::AreUnitsEqual(*Statistics::MakeCountersObject(*key, Factory()),
                                        *Statistics::MakeCountersObject(*otherKey, Factory())));
  // The counterpart to the checks above: two objects built separately from one key are equal, so
  // the inequality comes from the key and not from building twice.
  EXPECT_TRUE(Por::Util::AreUnitsEqual(*Statistics::MakeCountersObject(*key, Factory()),
                                       *Statistics::MakeCountersObject(*key, Factory())));
}

// The suffixes are spelled out because GoogleTest does not accept the hyphen of "in-memory" in a
// test name.
INSTANTIATE_TEST_SUITE_P(BothFactories, CountersSchemaTest, testing::Values("in-memory", "host"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "host" ? "Host" : "InMemory";
                         });

// The in-memory factory, failing with std::bad_alloc from its `failAt`-th
// creation on (counted from 0).
class FailingFactory final : public Por::Testing::ForwardingFactory {
 public:
  explicit FailingFactory(int failAt) : failAt_(failAt) {}
  int Calls() const { return calls_; }

 private:
  UnitFactory& Next() override {
    // The count rises even when the creation fails, so once the limit is reached later creations
    // fail too. With failAt 2, creations 0 and 1 succeed and number 2 throws, as would number 3.
    if (calls_++ >= failAt_) throw std::bad_alloc();
    return Por::Construction::GetSharedUnitFactory();
  }

  int failAt_;
  int calls_ = 0;
};

TEST(CountersSchemaFailureTest, EveryFailingCreationPropagatesAndLeavesNothingBehind) {
  // A first run with a limit far out of reach counts the creations of a full build. The loop below
  // thus follows the schema when units are added or removed, with no number to maintain here.
  FailingFactory counting(1 << 30);
  const Por::UnitPtr key = Statistics::MakeCountersKey(kMachine, counting);
  const Por::UnitPtr object = Statistics::MakeCountersObject(*key, counting);
  const int creations = counting.Calls();
  // Without this, a count of zero would skip the loop and the test would pass having checked
  // nothing.
  ASSERT_GT(creations, 0);

  // The range ends at the last creation: with failAt equal to creations, nothing would throw.
  for (int failAt = 0; failAt < creations; ++failAt) {
    SCOPED_TRACE(failAt);
    // A new factory per round starts its count at 0 again. Low limits fail while the key is built;
    // higher ones fail in the object, when the finished key must also be destroyed on the way out.
    FailingFactory failing(failAt);
    // The sanitizer build reports what a failure would leak.
    EXPECT_THROW(
        {
          const Por::UnitPtr builtKey = Statistics::MakeCountersKey(kMachine, failing);
          Statistics::MakeCountersObject(*builtKey, failing);
        },
        std::bad_alloc);
  }
}

}  // namespace
