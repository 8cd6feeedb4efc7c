// Units of the host's factory (libpor.so, through GetPorViewUnitFactory)
// and of the add-on's in-memory factory meet: the add-on's comparison,
// equality and copying read host units through the interfaces, the host's
// own comparison and copying read the add-on's units, and mixed trees of
// both work and are destroyed cleanly.
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.h"
#include "common/guid.h"
#include "common/por/compare.h"
#include "common/por/copy_unit.h"
#include "common/por/equality.h"
#include "common/por/host_factory_test_support.h"
#include "common/por/in_memory_unit_factory.h"
#include "common/por/types_mismatch.h"
#include "common/por/value_tree.h"
#include "common/runtime/host_libraries.h"
#include "host/por/host_unit_compare.h"
#include "host/por/host_unit_copy.h"

namespace {

using Por::UnitPtr;
using Por::Construction::UnitFactory;

constexpr char kFile[] = "tests/integration/cross_factory_test";

using Por::Testing::HostFactory;

// Returned as the same UnitFactory& that HostFactory() gives, so the builders below take either
// factory and run the same steps on both.
UnitFactory& AddonFactory() { return Por::Construction::GetSharedUnitFactory(); }

// Built once, on first use, and handed to both factories, so the error units of both trees are
// made from one error with the same codes, texts, line tags and cause. A difference found in them
// then comes from the units, not from the input.
const Common::Error& SharedFailure() {
  static const Common::Error error = [] {
    Common::Error outer(0xFA0010, "outer", Common::MakeLineTag(kFile, "SharedFailure", 1));
    outer.SetCause(
        Common::Error(0xFA0011, u"inner", Common::MakeLineTag(kFile, "SharedFailure", 2)));
    return outer;
  }();
  return error;
}

// One of every value type, with traits on the root, on a scalar and on a
// nested array, built with `factory`.
UnitPtr EveryType(UnitFactory& factory) {
  UnitPtr root = factory.CreateComposite();
  // Refers into the unit that root owns, so it may be used only while root still holds that unit,
  // which is until the return.
  auto& composite = Por::Construction::Get<Por::Construction::CompositeValue>(*root);
  UnitPtr array = factory.CreateArray();
  Por::Construction::Get<Por::Construction::ArrayValue>(*array).PushBack(factory.CreateSByte(-3));
  Por::Construction::Get<Por::Construction::ArrayValue>(*array).PushBack(
      factory.CreateString(u"x", 1));
  array->GetTraits().Add(factory.CreateTrait("Kind", factory.CreateString(u"list", 4)));
  UnitPtr inner = factory.CreateComposite();
  Por::Construction::Get<Por::Construction::CompositeValue>(*inner).Set(
      factory.CreateProperty("deep", factory.CreateQWord(5)));
  // Carries two traits of one name with different values, nil and byte 1. Traits are added while
  // marked still owns the unit, because the move into the "dword" property below gives it away.
  UnitPtr marked = factory.CreateDWord(7);
  marked->GetTraits().Add(factory.CreateTrait("Is", factory.CreateNil()));
  marked->GetTraits().Add(factory.CreateTrait("Is", factory.CreateByte(1)));

  composite.Set(factory.CreateProperty("nil", factory.CreateNil()));
  composite.Set(factory.CreateProperty("boolean", factory.CreateBoolean(true)));
  // 200 and 60000 lie above the signed range of their width: read as signed they would be -56 and
  // -5536. Together with -100 and -30000 they show whether each side keeps both width and sign.
  composite.Set(factory.CreateProperty("byte", factory.CreateByte(200)));
  composite.Set(factory.CreateProperty("sbyte", factory.CreateSByte(-100)));
  composite.Set(factory.CreateProperty("word", factory.CreateWord(60000)));
  composite.Set(factory.CreateProperty("sword", factory.CreateSWord(-30000)));
  composite.Set(factory.CreateProperty("dword", std::move(marked)));
  composite.Set(factory.CreateProperty("sdword", factory.CreateSDWord(-7)));
  composite.Set(factory.CreateProperty("qword", factory.CreateQWord(~0ULL)));
  // Minus two to the power of 60 does not fit in 32 bits, so a value cut short on its way through
  // the interfaces would no longer match.
  composite.Set(factory.CreateProperty("sqword", factory.CreateSQWord(-(1LL << 60))));
  composite.Set(factory.CreateProperty("double", factory.CreateDouble(2.5)));
  // The leading zero byte and the 0xFF show that the bytes are taken by length and are not changed
  // on the way.
  composite.Set(factory.CreateProperty("blob", factory.CreateBlob({0, 1, 0xFF})));
  composite.Set(
      factory.CreateProperty("guid", factory.CreateGuid({1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}})));
  // The explicit length of 3 keeps the zero in the middle; reading up to a terminator would give
  // only "a".
  composite.Set(factory.CreateProperty("string", factory.CreateString(u"a\0b", 3)));
  composite.Set(factory.CreateProperty("error", factory.CreateError(SharedFailure())));
  composite.Set(factory.CreateProperty("array", std::move(array)));
  composite.Set(factory.CreateProperty("composite", std::move(inner)));
  root->GetTraits().Add(factory.CreateTrait("PackedDiff", factory.CreateNil()));
  return root;
}

// Both implementations' equality and order, in both directions.
void ExpectEqualEverywhere(const Por::View::Unit& left, const Por::View::Unit& right) {
  // Non-fatal expectations, so when one implementation disagrees the verdict of the other is still
  // reported. The order must give exactly 0 wherever equality says true.
  EXPECT_TRUE(Por::Util::AreUnitsEqual(left, right)) << "add-on equality";
  EXPECT_TRUE(Por::Util::AreUnitsEqual(right, left)) << "add-on equality, reversed";
  EXPECT_EQ(Por::Util::CompareUnits(left, right), 0) << "add-on order";
  EXPECT_TRUE(PorHost::AreUnitsEqual(left, right)) << "host equality";
  EXPECT_EQ(PorHost::CompareUnits(left, right), 0) << "host order";
}

TEST(CrossFactoryTest, TreesBuiltAlikeByBothFactoriesAreEqual) {
  UnitPtr host = EveryType(HostFactory());
  UnitPtr addon = EveryType(AddonFactory());

  ExpectEqualEverywhere(*host, *addon);
}

// Each implementation copies once in each direction, always from a tree of one factory into the
// other factory, which makes four rows.
TEST(CrossFactoryTest, DeepCopiesCrossTheBoundaryBothWays) {
  UnitPtr host = EveryType(HostFactory());
  UnitPtr addon = EveryType(AddonFactory());
  struct Case {
    const char* name;
    UnitPtr copy;
    // A reference, because two rows share each source tree. The trees are declared before the rows
    // and so outlive them, and only the copy is ever changed.
    const Por::View::Unit& source;
  } cases[] = {
      {"host tree copied by the add-on into its factory",
       Por::Util::CopyUnit(*host, AddonFactory()), *host},
      {"add-on tree copied by the add-on into the host factory",
       Por::Util::CopyUnit(*addon, HostFactory()), *addon},
      {"add-on tree copied by the host into its factory", PorHost::CopyUnit(*addon, HostFactory()),
       *addon},
      {"host tree copied by the host into the add-on factory",
       PorHost::CopyUnit(*host, AddonFactory()), *host},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fatal, since the lines below dereference the copy.
    ASSERT_NE(c.copy, nullptr);
    ExpectEqualEverywhere(*c.copy, c.source);
    // The copy is independent: changing it leaves the source as it was.
    Por::Construction::Get<Por::Construction::CompositeValue>(*c.copy).Remove("nil");
    EXPECT_FALSE(Por::Util::AreUnitsEqual(*c.copy, c.source));
    // With "nil" removed the copy has 16 properties against 17 in the source, and the smaller
    // composite must come first. The result has to be exactly -1, not just negative.
    EXPECT_EQ(Por::Util::CompareUnits(*c.copy, c.source), -1)
        << "the source keeps the extra property";
  }
}

struct OrderCase {
  const char* name;
  // Holds builders instead of finished units, so that one row can be built in both factories.
  std::function<UnitPtr(UnitFactory&)> left;
  std::function<UnitPtr(UnitFactory&)> right;
};

// Takes the unit over, adds one trait and hands it back, so a row can build a tagged unit in a
// single expression. The name must be a zero-terminated string, because std::string_view measures
// it.
UnitPtr Tagged(UnitFactory& factory, UnitPtr unit, const char* name, UnitPtr value) {
  unit->GetTraits().Add(
      factory.CreateTrait(Por::PropertyName(std::string_view(name)), std::move(value)));
  return unit;
}

// Builds a composite of two QWord properties. Rows that share the first pair differ only in the
// name or the value of the second.
UnitPtr Pair(UnitFactory& factory, const char* first, unsigned long long a, const char* second,
             unsigned long long b) {
  UnitPtr unit = factory.CreateComposite();
  auto& composite = Por::Construction::Get<Por::Construction::CompositeValue>(*unit);
  composite.Set(
      factory.CreateProperty(Por::PropertyName(std::string_view(first)), factory.CreateQWord(a)));
  composite.Set(
      factory.CreateProperty(Por::PropertyName(std::string_view(second)), factory.CreateQWord(b)));
  return unit;
}

TEST(CrossFactoryTest, BothImplementationsOrderMixedPairsAlike) {
  // Each row has a difference that a looser or different rule would treat otherwise. Byte 5 and
  // sdword 5 are the same number in different types, and "A" and "a" differ only in case. Blob 02
  // comes after 01 FF when bytes are compared first, but before it when length is. In the trait
  // rows both units are nil, so only the traits can decide.
  const OrderCase cases[] = {
      {"byte 5 against sdword 5", [](UnitFactory& f) { return f.CreateByte(5); },
       [](UnitFactory& f) { return f.CreateSDWord(5); }},
      {"strings A and a", [](UnitFactory& f) { return f.CreateString(u"A", 1); },
       [](UnitFactory& f) { return f.CreateString(u"a", 1); }},
      {"blobs 02 and 01 FF", [](UnitFactory& f) { return f.CreateBlob({2}); },
       [](UnitFactory& f) {
         return f.CreateBlob({1, 0xFF});
       }},
      {"composites with different extra names",
       [](UnitFactory& f) { return Pair(f, "a", 1, "c", 0); },
       [](UnitFactory& f) { return Pair(f, "a", 1, "b", 0); }},
      {"composites with different values", [](UnitFactory& f) { return Pair(f, "a", 1, "b", 0); },
       [](UnitFactory& f) { return Pair(f, "a", 1, "b", 2); }},
      {"a trait on one side",
       [](UnitFactory& f) { return Tagged(f, f.CreateNil(), "T", f.CreateNil()); },
       [](UnitFactory& f) { return f.CreateNil(); }},
      {"trait values under one name",
       [](UnitFactory& f) { return Tagged(f, f.CreateNil(), "T", f.CreateQWord(1)); },
       [](UnitFactory& f) { return Tagged(f, f.CreateNil(), "T", f.CreateQWord(2)); }},
      {"errors with different causes",
       [](UnitFactory& f) { return f.CreateError(SharedFailure()); },
       [](UnitFactory& f) { return f.CreateError(SharedFailure().GetCause()); }},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sides are built in both factories, so the comparisons below can take either operand
    // from either one.
    UnitPtr hostLeft = c.left(HostFactory());
    UnitPtr hostRight = c.right(HostFactory());
    UnitPtr addonLeft = c.left(AddonFactory());
    UnitPtr addonRight = c.right(AddonFactory());
    // The add-on's verdict on its own two units is the reference. The test demands agreement with
    // it and does not spell out which side comes first.
    const int expected = Por::Util::CompareUnits(*addonLeft, *addonRight);

    // Without this, a pair that both implementations took for equal would pass every check below
    // as 0 against 0.
    EXPECT_NE(expected, 0);
    EXPECT_EQ(Por::Util::CompareUnits(*hostLeft, *addonRight), expected);
    EXPECT_EQ(Por::Util::CompareUnits(*addonLeft, *hostRight), expected);
    EXPECT_EQ(PorHost::CompareUnits(*hostLeft, *hostRight), expected);
    EXPECT_EQ(PorHost::CompareUnits(*addonLeft, *addonRight), expected);
    // Swapping the operands must flip the sign exactly: where expected is -1, the host has to
    // answer 1 here.
    EXPECT_EQ(PorHost::CompareUnits(*hostRight, *addonLeft), -expected);
  }
}

TEST(CrossFactoryTest, MixedTreesHoldPartsOfBothFactories) {
  UnitPtr hostRoot = HostFactory().CreateComposite();
  Por::Construction::Get<Por::Construction::CompositeValue>(*hostRoot).Set(
      AddonFactory().CreateProperty("addon", EveryType(AddonFactory())));
  // The host root gets its "Is" traits as 2, 1, 2 and the add-on root as 1, 2. They can only be
  // equal if the order of insertion does not count and the repeated 2 is recognised although the
  // first one came from the other factory.
  hostRoot->GetTraits().Add(AddonFactory().CreateTrait("Is", AddonFactory().CreateQWord(2)));
  hostRoot->GetTraits().Add(HostFactory().CreateTrait("Is", HostFactory().CreateQWord(1)));
  hostRoot->GetTraits().Add(
      HostFactory().CreateTrait("Is", HostFactory().CreateQWord(2)));  // equal: dropped
  UnitPtr addonRoot = AddonFactory().CreateComposite();
  // The mirror image of the host root: an add-on composite that owns a host property with a whole
  // host tree below it. When the test ends, each root has to release parts made by the other
  // factory.
  Por::Construction::Get<Por::Construction::CompositeValue>(*addonRoot)
      .Set(HostFactory().CreateProperty("addon", EveryType(HostFactory())));
  addonRoot->GetTraits().Add(HostFactory().CreateTrait("Is", HostFactory().CreateQWord(1)));
  addonRoot->GetTraits().Add(HostFactory().CreateTrait("Is", HostFactory().CreateQWord(2)));

  ExpectEqualEverywhere(*hostRoot, *addonRoot);
  int traits = 0;
  auto count =
      Por::MakeItemProcessor<const Por::View::Trait>([&](const Por::View::Trait&) { ++traits; });
  // std::as_const selects the read-only traits, which matches the processor's const Trait
  // parameter.
  std::as_const(*hostRoot).GetTraits().ForEach(count);
  // Counts what the host root really kept, the values 2 and 1; a result of 3 would mean that the
  // duplicate stayed.
  EXPECT_EQ(traits, 2);
}

TEST(CrossFactoryTest, ReadOnlyArrayInsertionsCopyUnitsOfTheOtherFactory) {
  UnitPtr hostArray = HostFactory().CreateArray();
  UnitPtr addonArray = AddonFactory().CreateArray();
  UnitPtr hostTree = EveryType(HostFactory());
  UnitPtr addonTree = EveryType(AddonFactory());

  // The cast selects the modification interface, whose PushBack is given a reference here and not
  // an owning pointer. addonTree keeps its unit, so the array needs a copy of its own.
  static_cast<Por::Modification::ArrayValue&>(
      Por::Construction::Get<Por::Construction::ArrayValue>(*hostArray))
      .PushBack(*addonTree);
  static_cast<Por::Modification::ArrayValue&>(
      Por::Construction::Get<Por::Construction::ArrayValue>(*addonArray))
      .PushBack(*hostTree);
  // The sources go before the comparison, so an array that had merely kept a reference would now
  // be reading freed units.
  addonTree.reset();
  hostTree.reset();

  ExpectEqualEverywhere(*hostArray, *addonArray);
  // Both arrays might be equal by being empty; the size shows that the insertion took place.
  EXPECT_EQ(Por::Construction::Get<Por::Construction::ArrayValue>(*hostArray).GetSize(), 1u);
}

}  // namespace
