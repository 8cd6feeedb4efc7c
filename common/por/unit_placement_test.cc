// PutUnitInLocation: placing a copy of a unit at a path.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/por/algorithm_test_support.h"
#include "common/por/const_data_accessor.h"
#include "common/por/copy_unit.h"
#include "common/por/equality.h"
#include "common/por/path_utils.h"
#include "common/utf.h"

namespace {

using namespace Por::Testing;
using Por::UnitPtr;
using Por::Util::PutUnitInLocation;

// Runs each test once per factory kind. Makers such as Obj and Arr take no factory argument;
// `using_` selects the one for the parameter, and as a member it is in place before the test body
// starts and until the test object is destroyed.
class UnitPlacementTest : public ::testing::TestWithParam<FactoryKind> {
 protected:
  UnitPlacementTest() : using_(FactoryOf(GetParam())) {}

  UsingFactory using_;
};

TEST_P(UnitPlacementTest, PlacesACopyAndMakesTheCompositesOnTheWay) {
  // Every row but the ones without a location places QWord 7 with the trait T. Missing levels are
  // created, and a nil on the way turns into a composite. In the path, `&d;` stands for a full
  // stop inside a name, so .a&d;b is the single name a.b. A path into a root array goes to its
  // first element: .x on an array holding {y: 1} gives that element an x beside y.
  struct {
    const char* name;
    UnitPtr root;  // null: none
    Common::String path;
    UnitPtr expected;
  } cases[] = {
      {"no root", nullptr, u".A.B", Obj("A", Obj("B", WithTrait(QWord(7), "T", Nil())))},
      {"replaces the unit there, keeps its siblings",
       Obj("A", Obj("B", Str(u"old"), "C", SDWord(1))), u".A.B",
       Obj("A", Obj("B", WithTrait(QWord(7), "T", Nil()), "C", SDWord(1)))},
      {"replaces a composite there", Obj("A", Obj("B", Obj("x", SDWord(1)))), u".A.B",
       Obj("A", Obj("B", WithTrait(QWord(7), "T", Nil())))},
      {"missing levels beside existing ones", Obj("X", SDWord(1)), u".A.B",
       Obj("X", SDWord(1), "A", Obj("B", WithTrait(QWord(7), "T", Nil())))},
      {"a nil on the way becomes a composite", Obj("A", Nil()), u".A.B",
       Obj("A", Obj("B", WithTrait(QWord(7), "T", Nil())))},
      {"a nil root becomes a composite", Nil(), u".A", Obj("A", WithTrait(QWord(7), "T", Nil()))},
      {"escaped separators stay in the name", nullptr, u".a&d;b",
       Obj("a.b", WithTrait(QWord(7), "T", Nil()))},
      {"empty segments are names too", nullptr, u".a..b",
       Obj("a", Obj("", Obj("b", WithTrait(QWord(7), "T", Nil()))))},
      {"the empty path without a root is the copy", nullptr, u"", WithTrait(QWord(7), "T", Nil())},
      {"the empty path adds the traits to a scalar root", QWord(1), u"",
       WithTrait(QWord(1), "T", Nil())},
      {"the empty path merges into a root array's first element", Arr(Obj("y", SDWord(1))), u"",
       Arr(WithTrait(Obj("y", SDWord(1)), "T", Nil()))},
      {"a root array places into its first element", Arr(Obj("y", SDWord(1))), u".x",
       Arr(Obj("x", WithTrait(QWord(7), "T", Nil()), "y", SDWord(1)))},
  };
  UnitPtr unit = WithTrait(QWord(7), "T", Nil());
  // The reference is not const, as each row gives up its root to the call.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    UnitPtr root = std::move(c.root);

    UnitPtr placed = PutUnitInLocation(std::move(root), *unit, c.path, Factory());

    ASSERT_NE(placed, nullptr);
    EXPECT_TRUE(Por::Util::AreUnitsEqual(*placed, *c.expected));
  }
}

// Arrays merge differently by depth. At the root, elements are overwritten from the first: 7 over
// 1, 2 gives 7, 2. An array inside an element is appended to: [[3]] over [[1], 2] gives [[1, 3],
// 2]. Where the kinds do not fit, as with an array over a composite, only the traits come across.
TEST_P(UnitPlacementTest, EmptyPathMergesTheUnitIntoTheRoot) {
  // The root keeps its value (a nil root takes the unit's), gains the unit's
  // traits, and a root array has its elements overwritten from the first.
  struct {
    const char* name;
    UnitPtr root;
    UnitPtr unit;
    UnitPtr expected;
  } cases[] = {
      {"an array over a composite root", Obj("K", SDWord(1)), Arr(SDWord(7)), Obj("K", SDWord(1))},
      {"an array with a trait over a composite root", Obj("K", SDWord(1)),
       WithTrait(Arr(SDWord(7)), "T", Nil()), WithTrait(Obj("K", SDWord(1)), "T", Nil())},
      {"an array of composites over a scalar root", SDWord(5),
       WithTrait(Arr(Obj("x", SDWord(1)), Arr()), "T", Nil()), WithTrait(SDWord(5), "T", Nil())},
      {"an array of arrays over a root array", Arr(Arr(SDWord(1)), SDWord(2)), Arr(Arr(SDWord(3))),
       Arr(Arr(SDWord(1), SDWord(3)), SDWord(2))},
      {"an array over a root array", Arr(SDWord(1), SDWord(2)),
       WithTrait(Arr(SDWord(7)), "T", Nil()), WithTrait(Arr(SDWord(7), SDWord(2)), "T", Nil())},
      {"a composite over a composite root", Obj("K", SDWord(1), "L", Obj("x", SDWord(2))),
       Obj("L", Obj("y", SDWord(3)), "M", Arr(SDWord(4))),
       Obj("K", SDWord(1), "L", Obj("x", SDWord(2), "y", SDWord(3)), "M", Arr(SDWord(4)))},
      {"an array over a nil root", Nil(), Arr(SDWord(7)), Arr(SDWord(7))},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);

    UnitPtr placed = PutUnitInLocation(std::move(c.root), *c.unit, u"", Factory());

    // Guards the dereference in the next check.
    ASSERT_NE(placed, nullptr) << "the root was lost";
    EXPECT_TRUE(Por::Util::AreUnitsEqual(*placed, *c.expected));
  }
}

TEST_P(UnitPlacementTest, EditsTheRootInPlace) {
  UnitPtr root = Obj("A", Obj("B", SDWord(1)), "K", SDWord(2));
  // Taken before the move, because `root` no longer points to the unit once the call has taken it
  // over.
  const Por::Construction::Unit* address = root.get();
  // Points to a sibling that the path does not touch; it must be the same object afterwards, not
  // an equal copy.
  const Por::View::Unit* kept = &Por::Util::FindProperty(*root, "K")->GetUnit();

  // The unit to place is a temporary that dies at the end of this statement, so the placed copy
  // cannot refer to it.
  UnitPtr placed = PutUnitInLocation(std::move(root), *SDWord(3), u".A.B", Factory());

  EXPECT_EQ(placed.get(), address);
  EXPECT_EQ(&Por::Util::FindProperty(*placed, "K")->GetUnit(), kept);
}

TEST_P(UnitPlacementTest, TheCopySharesNothingWithTheSource) {
  UnitPtr source = Obj("list", Arr(SDWord(1)));

  UnitPtr placed = PutUnitInLocation(nullptr, *source, u".S", Factory());
  // Two later edits of the source, one inside the nested array and one on the composite itself.
  // The placed copy must still have the list with the single element 1.
  Por::Util::AppendArrayElement(*Por::Util::FindUnitByPath(source.get(), u".list"), SDWord(2));
  Por::Util::DeleteProperty(*source, "list");

  EXPECT_TRUE(Por::Util::AreUnitsEqual(*placed, *Obj("S", Obj("list", Arr(SDWord(1))))));
}

TEST_P(UnitPlacementTest, SecondPlacementAtAPathReplacesTheFirst) {
  UnitPtr root = PutUnitInLocation(nullptr, *Obj("x", SDWord(1)), u".A", Factory());

  // The composite {x: 1} gives way to a string entirely; nothing is merged, unlike a placement at
  // the root.
  root = PutUnitInLocation(std::move(root), *Str(u"s"), u".A", Factory());

  EXPECT_TRUE(Por::Util::AreUnitsEqual(*root, *Obj("A", Str(u"s"))));
}

TEST_P(UnitPlacementTest, RefusalLeavesTheRootWithTheCaller) {
  const struct {
    const char* name;
    // A kind name and not a unit, because the tree is needed twice: once to be passed in and once,
    // untouched, to compare with.
    const char* root;
    // For a root array, the element 0 of a one-element array and the index 1 past its end are
    // refused with different codes, so the check for existence is told apart from the refusal to
    // place.
    Common::String path;
    uint32_t code;
  } cases[] = {
      {"malformed path", "composite", u"A", 0x00FA0001},
      {"path ending with a full stop", "composite", u".A.B.", 0x00FA0001},
      {"a scalar on the way", "composite", u".S.x", 0x00FA0011},
      {"an array on the way", "composite", u".L.x", 0x00FA000A},
      {"an array on the way to an existing unit", "composite", u".L.0.x", 0x00FA000A},
      {"a scalar root", "scalar", u".x", 0x00FA000A},
      {"an element of a root array", "array", u".0", 0x00FA000A},
      {"an element of a root array, spaces around the index", "array", u". 0 ", 0x00FA000A},
      {"an index past a root array's end", "array", u".1", 0x00FA000F},
      {"an element of an empty root array", "empty array", u".0", 0x00FA000F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Returns a new, equal tree on each call, chosen by the row's kind; a kind that is not listed
    // gets the composite.
    auto make = [&] {
      const std::string kind = c.root;
      if (kind == "scalar") return SDWord(5);
      if (kind == "array") return Arr(Obj("x", SDWord(1)));
      if (kind == "empty array") return Arr();
      return Obj("S", SDWord(5), "L", Arr(Obj("x", SDWord(1))));
    };
    UnitPtr root = make();
    const Por::Construction::Unit* address = root.get();

    // If the call throws, the assignment does not happen, and `root` holds whatever the call left
    // in it. The checks below therefore show that the root was not taken over before the refusal.
    Caught caught = CatchError(
        [&] { root = PutUnitInLocation(std::move(root), *QWord(1), c.path, Factory()); });

    EXPECT_EQ(caught.error.GetCode(), c.code);
    // Compares the address first: an equal but rebuilt tree would not do, and a null root must not
    // reach the dereference below.
    ASSERT_EQ(root.get(), address) << "the root was not handed back";
    EXPECT_TRUE(Por::Util::AreUnitsEqual(*root, *make())) << "the root was changed";
  }
}

// Here the refusal comes after part of the merge could already be done. In the first row a can go
// from 1 to 7 before b meets a string where a number stands; the caller must get back 1 and 2. The
// last row has a changed value and an added property c ahead of the refusal.
TEST_P(UnitPlacementTest, EmptyPathRefusedPartWayLeavesTheRootAsItWas) {
  const struct {
    const char* name;
    // Functions and not units, so that a fresh root can be made for the comparison after the first
    // one went through the call.
    std::function<UnitPtr()> root;
    std::function<UnitPtr()> unit;
    uint32_t code;
  } cases[] = {
      {"a later property of another type",
       [] { return Obj("Values", Obj("a", QWord(1), "b", QWord(2))); },
       [] { return Obj("Values", Obj("a", QWord(7), "b", Str(u"x"))); }, 0x00FA0011},
      {"a later element of another type", [] { return Arr(SDWord(1), SDWord(2)); },
       [] { return Arr(SDWord(5), Str(u"x")); }, 0x00FA0011},
      {"a property inside a scalar after a change",
       [] { return Obj("a", SDWord(1), "b", SDWord(2)); },
       [] { return Obj("a", SDWord(5), "c", Nil(), "b", Obj("x", SDWord(1))); }, 0x00FA0011},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UnitPtr root = c.root();
    const Por::Construction::Unit* address = root.get();

    Caught caught =
        CatchError([&] { root = PutUnitInLocation(std::move(root), *c.unit(), u"", Factory()); });

    EXPECT_EQ(caught.error.GetCode(), c.code);
    ASSERT_EQ(root.get(), address) << "the root was not handed back";
    EXPECT_TRUE(Por::Util::AreUnitsEqual(*root, *c.root())) << "the root was changed";
  }
}

// The parameter's name becomes part of the test name, and GoogleTest needs these names to be
// unique within the suite.
INSTANTIATE_TEST_SUITE_P(Factories, UnitPlacementTest, ::testing::ValuesIn(kFactoryKinds),
                         [](const auto& info) { return NameOf(info.param); });

TEST(UnitPlacementAcrossFactoriesTest, HostUnitPlacedIntoAnAddonTreeWithTheHostFactory) {
  // Built outside the inner block, so the host factory selected there has no part in this tree.
  UnitPtr root = Obj("Values", Obj("a", QWord(1)));
  UnitPtr unit;
  {
    // In force for the block only: the unit comes from the host factory, while the expected tree
    // at the end is again built without it.
    UsingFactory host(HostFactory());
    unit = WithTrait(QWord(5), "IncrementState", QWord(5));
  }

  // The copy is made with the host factory, so the tree then holds nodes of two factories, and the
  // comparison below has to work across them.
  root = PutUnitInLocation(std::move(root), *unit, u".Values.b", HostFactory());

  EXPECT_TRUE(Por::Util::AreUnitsEqual(
      *root,
      *Obj("Values", Obj("a", QWord(1), "b", WithTrait(QWord(5), "IncrementState", QWord(5))))));
}

}  // namespace
