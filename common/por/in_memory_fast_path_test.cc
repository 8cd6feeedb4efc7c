// Copying, comparison and equality read the holders of the add-on's own
// units directly. These tests run them on trees of the add-on's factory, of
// a host factory whose classes bear the add-on's class names with other
// layouts (libnamesake_por.so), and on trees that mix the two at every
// level: the namesake units must be read through their interfaces, and every
// answer must be the one the interfaces give.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/por/assign.h"
#include "common/por/compare.h"
#include "common/por/const_data_accessor.h"
#include "common/por/copy_unit.h"
#include "common/por/equality.h"
#include "common/por/factory_units_test_support.h"
#include "common/por/forwarding_factory_test_support.h"
#include "common/por/internal/in_memory_identity.h"
#include "common/por/value_tree.h"
#include "host/namesake_por/namesake_unit_factory.h"

namespace {

using Por::UnitPtr;
using Por::Testing::Maker;

Por::Construction::UnitFactory& Namesake() { return *GetNamesakeUnitFactory(); }

// Hands the creations to the add-on's and the namesake factory in turn.
class AlternatingFactory final : public Por::Testing::ForwardingFactory {
 public:
  // Start with true and the calls of Next go namesake, add-on, namesake; start with false and they
  // go add-on, namesake, add-on.
  explicit AlternatingFactory(bool namesakeFirst) : namesakeNext_(namesakeFirst) {}

 private:
  Por::Construction::UnitFactory& Next() override {
    // The side is read before the flip, so the first call gets the factory the constructor asked
    // for.
    const bool namesake = namesakeNext_;
    namesakeNext_ = !namesakeNext_;
    return namesake ? Namesake() : Por::Testing::AddonFactory();
  }
  bool namesakeNext_;
};

// One tree; `qword` and `extra` make the variants that differ from it.
UnitPtr Tree(Por::Construction::UnitFactory& factory, unsigned long long qword = 5,
             bool extra = false) {
  const Maker make(factory);
  // The language leaves the evaluation order of function arguments open, so in a mixed build this
  // text does not fix which factory makes which unit. The tests therefore depend on the values
  // alone.
  UnitPtr tree = make.Obj(
      "a", make.QWord(qword), "b", make.Str(u"a longer text than fits inline"), "c",
      make.Arr(make.QWord(1), make.Str(u"x"), make.Obj("d", make.QWord(2), "e", make.Nil())), "f",
      make.Obj());
  if (extra) {
    // The new property comes from the same factory, so it takes part in the alternation too. The
    // tree has no "g" yet, so this adds a property and replaces none.
    Por::Construction::Get<Por::Construction::CompositeValue>(*tree).Set(
        factory.CreateProperty(Por::PropertyName("g"), factory.CreateNil()));
  }
  return tree;
}

// With `mixed` unset, `namesakeFirst` picks the single factory that makes the whole tree; with it
// set, it picks the one that begins the alternation.
struct Build {
  const char* description;
  bool mixed;
  bool namesakeFirst;
};

constexpr Build kBuilds[] = {
    {"add-on units", false, false},
    {"namesake units", false, true},
    {"add-on and namesake units", true, false},
    {"namesake and add-on units", true, true},
};

UnitPtr BuildTree(const Build& build, unsigned long long qword = 5, bool extra = false) {
  if (!build.mixed)
    return Tree(build.namesakeFirst ? Namesake() : Por::Testing::AddonFactory(), qword, extra);
  // A new factory for each tree restarts the alternation. It dies on return while the tree lives
  // on, which works because the units come from the two factories behind it.
  AlternatingFactory factory(build.namesakeFirst);
  return Tree(factory, qword, extra);
}

TEST(InMemoryFastPathTest, RecognisesOnlyTheAddonsOwnUnits) {
  EXPECT_EQ(Por::Detail::InMemoryIndex(*Por::Testing::AddonFactory().CreateQWord(1)),
            Por::kQWordIndex);
  EXPECT_EQ(Por::Detail::InMemoryIndex(*Por::Testing::AddonFactory().CreateComposite()),
            Por::kCompositeIndex);
  // A namesake unit has the class name but not the table address, so it must be answered as
  // foreign just like a host unit.
  for (Por::Construction::UnitFactory* foreign : {&Namesake(), &Por::Testing::HostFactory()}) {
    EXPECT_EQ(Por::Detail::InMemoryIndex(*foreign->CreateQWord(1)), Por::Detail::kForeignUnit);
    EXPECT_EQ(Por::Detail::InMemoryIndex(*foreign->CreateComposite()), Por::Detail::kForeignUnit);
    EXPECT_FALSE(Por::Detail::IsInMemoryFactory(*foreign));
  }
  EXPECT_TRUE(Por::Detail::IsInMemoryFactory(Por::Testing::AddonFactory()));
}

TEST(InMemoryFastPathTest, ComparesAndEqualsEveryPairOfBuildsAsTheInterfacesSay) {
  // Four builds on each side give 16 pairs, so direct and interface reading meet in both argument
  // positions.
  for (const Build& left : kBuilds) {
    for (const Build& right : kBuilds) {
      SCOPED_TRACE(std::string(left.description) + " against " + right.description);
      const UnitPtr tree = BuildTree(left);
      const UnitPtr same = BuildTree(right);
      // Differs from `tree` only in "a", 6 against 5, so that one number decides the comparison.
      const UnitPtr greater = BuildTree(right, 6);
      const UnitPtr extra = BuildTree(right, 5, true);
      EXPECT_TRUE(Por::Util::AreUnitsEqual(*tree, *same));
      EXPECT_EQ(Por::Util::CompareUnits(*tree, *same), 0);
      EXPECT_FALSE(Por::Util::AreUnitsEqual(*tree, *greater));
      EXPECT_EQ(Por::Util::CompareUnits(*tree, *greater), -1);
      EXPECT_EQ(Por::Util::CompareUnits(*greater, *tree), 1);
      EXPECT_FALSE(Por::Util::AreUnitsEqual(*tree, *extra));
      // "a", "b", "c" and "f" agree here and only "g" is left over, so the tree without it must
      // order first.
      EXPECT_EQ(Por::Util::CompareUnits(*tree, *extra), -1);
      EXPECT_EQ(Por::Util::CompareUnits(*extra, *tree), 1);
    }
  }
}

TEST(InMemoryFastPathTest, CopiesEveryBuildWithTheValuesItsInterfacesGive) {
  const UnitPtr expected = Tree(Por::Testing::AddonFactory());
  for (const Build& build : kBuilds) {
    SCOPED_TRACE(build.description);
    const UnitPtr source = BuildTree(build);
    const UnitPtr copy = Por::Util::CopyUnit(*source, Por::Testing::AddonFactory());
    EXPECT_TRUE(Por::Util::AreUnitsEqual(*copy, *expected));
    EXPECT_TRUE(Por::Util::AreUnitsEqual(*copy, *source));
    EXPECT_EQ(Por::Util::GetValueTypeIndex(*copy), Por::kCompositeIndex);
    // Reads "a" through the View interfaces, so the copied value is also checked without the
    // equality code, which is itself under test.
    const Por::View::Property* a = Por::Util::FindProperty(*copy, "a");
    ASSERT_NE(a, nullptr);
    const auto* qword = Por::View::GetIf<Por::View::ScalarValue<unsigned long long>>(a->GetUnit());
    ASSERT_NE(qword, nullptr);
    EXPECT_EQ(qword->Get(), 5U);
    // The target factory decides the class of the copy: even a source of add-on units must come
    // out as a foreign unit here.
    const UnitPtr namesakeCopy = Por::Util::CopyUnit(*source, Namesake());
    EXPECT_EQ(Por::Detail::InMemoryIndex(*namesakeCopy), Por::Detail::kForeignUnit);
    EXPECT_TRUE(Por::Util::AreUnitsEqual(*namesakeCopy, *expected));
  }
}

// Assignment writes through the interfaces into units of either factory;
// destroying a tree frees each part as the factory that made it does. The
// results must not depend on who made what.
TEST(InMemoryFastPathTest, AssignsAndDestroysEveryPairOfBuildsAsTheInterfacesSay) {
  const UnitPtr expected = Tree(Por::Testing::AddonFactory(), 6);
  for (const Build& target : kBuilds) {
    for (const Build& source : kBuilds) {
      SCOPED_TRACE(std::string(source.description) + " into " + target.description);
      UnitPtr into = BuildTree(target);
      const UnitPtr from = BuildTree(source, 6);
      Por::Util::AssignUnit(*into, *from, Por::Testing::AddonFactory());
      EXPECT_TRUE(Por::Util::AreUnitsEqual(*into, *expected));
      EXPECT_EQ(Por::Util::CompareUnits(*into, *from), 0);
      // Copies of both kinds of the assigned tree, destroyed before and
      // after the tree they were copied from.
      UnitPtr ours = Por::Util::CopyUnit(*into, Por::Testing::AddonFactory());
      UnitPtr theirs = Por::Util::CopyUnit(*into, Namesake());
      EXPECT_TRUE(Por::Util::AreUnitsEqual(*ours, *theirs));
      ours.reset();
      into.reset();
      EXPECT_TRUE(Por::Util::AreUnitsEqual(*theirs, *expected));
    }
  }
}

}  // namespace
