/*
 * Checks assignment from the outside: each test builds a target and a source tree, assigns, and
 * compares the target with a separately built or copied expected tree. The parameterised tests run
 * once for each factory kind, which the fixture selects before the test body builds its units.
 * Refusals go through CatchError, after which the target is compared with its former state, since
 * a refused call must leave no trace. The last two tests mix units of two factories in one call,
 * and one of them counts what the given factory is asked to make.
 */
#include "common/por/assign.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/message_ids.h"
#include "common/localized_error.h"
#include "common/por/algorithm_test_support.h"
#include "common/por/compare.h"
#include "common/por/const_data_accessor.h"
#include "common/por/copy_unit.h"
#include "common/por/equality.h"
#include "common/por/forwarding_factory_test_support.h"
#include "common/por/path_utils.h"
#include "common/por/value_type_index.h"
#include "common/utf.h"

namespace {

using namespace Por::Testing;
using Por::UnitPtr;
using Por::Util::AssignUnit;

// The file part of the tag expected on a refusal; the function and line parts differ by refusal
// and are passed to ExpectRefusal.
constexpr char kFile[] = "common/por/assign";

// One unit of each type holding another value than OneOfEachType's.
std::vector<UnitPtr> OtherOfEachType() {
  // The order must follow the value type indices, because the tests pair this list with
  // OneOfEachType by position and take the position as the type index. A unit pushed out of place
  // would turn a matching pair into a mismatch. The values differ so that an assignment that does
  // nothing is noticed; only nil has no other value to offer.
  std::vector<UnitPtr> units;
  units.push_back(Nil());
  units.push_back(Boolean(false));
  units.push_back(Byte(9));
  units.push_back(SByte(9));
  units.push_back(Word(9));
  units.push_back(SWord(9));
  units.push_back(DWord(9));
  units.push_back(SDWord(9));
  units.push_back(QWord(9));
  units.push_back(SQWord(9));
  units.push_back(Double(-3.25));
  units.push_back(BlobUnit({9, 9, 9}));
  units.push_back(GuidUnit(Por::Guid{9, 9, 9, {9, 9, 9, 9, 9, 9, 9, 9}}));
  units.push_back(Str(u"other"));
  units.push_back(ErrorUnit(0x00FA0002));
  units.push_back(Arr(Str(u"x"), Str(u"y"), Str(u"z")));
  units.push_back(Obj("a", SDWord(7)));
  return units;
}

// Checks that `caught` is the assignment refusal `code` at `function` /
// `line` with the localized message `messageId` formatted with `arguments`.
void ExpectRefusal(const Caught& caught, uint32_t code, const char* function, uint32_t line,
                   uint32_t messageId, const std::vector<Common::String>& arguments) {
  // A failed ASSERT leaves just this helper, so the calling test goes on to its own check of the
  // target.
  ASSERT_TRUE(caught.thrown) << "the assignment was not refused";
  EXPECT_TRUE(caught.moduleError) << "not thrown as Por::ModuleError";
  EXPECT_EQ(caught.error.GetCode(), code);
  EXPECT_TRUE(HasTag(caught.error, kFile, function, line));
  // The expected text is formatted from the same catalogue entry, so the test doesn't depend on
  // its wording; the order of the arguments does matter.
  EXPECT_EQ(caught.error.GetMessage(), Common::FormatLocalizedMessage(messageId, arguments));
}

class AssignTest : public ::testing::TestWithParam<FactoryKind> {
 protected:
  AssignTest() : using_(FactoryOf(GetParam())) {}

  // Held as a member so that the chosen factory stays selected for the whole test body, including
  // the units built inside it.
  UsingFactory using_;
};

TEST_P(AssignTest, EveryTypeTakesTheValueOfItsOwnType) {
  std::vector<UnitPtr> sources = OneOfEachType();
  std::vector<UnitPtr> targets = OtherOfEachType();
  for (size_t index = 0; index < sources.size(); ++index) {
    SCOPED_TRACE(index);
    AssignUnit(*targets[index], *sources[index], Factory());
    // The type is checked apart from the value: the target must still have the type it started
    // with.
    EXPECT_EQ(Por::Util::GetValueTypeIndex(*targets[index]), index);
    EXPECT_TRUE(Por::Util::AreUnitsEqual(*targets[index], *sources[index]));
  }
}

// With 17 types this makes 17 * 16 = 272 refusals. The targets are reused from pair to pair, which
// works because a refusal leaves them as they were.
TEST_P(AssignTest, EveryPairOfDifferentTypesIsRefusedAndChangesNothing) {
  std::vector<UnitPtr> sources = OneOfEachType();
  std::vector<UnitPtr> targets = OtherOfEachType();
  for (Por::ValueTypeIndex target = 0; target < Por::kValueTypeCount; ++target) {
    for (Por::ValueTypeIndex source = 0; source < Por::kValueTypeCount; ++source) {
      if (source == target) continue;
      SCOPED_TRACE(std::to_string(target) + " <- " + std::to_string(source));
      // Copied anew for each pair, so a wrongly changed target is reported at the pair that
      // changed it and not again at those that follow.
      UnitPtr before = Por::Util::CopyUnit(*targets[target], Factory());

      Caught caught =
          CatchError([&] { AssignUnit(*targets[target], *sources[source], Factory()); });

      // The message names the source's type first and the target's second, the reverse of the
      // trace text above.
      ExpectRefusal(caught, 0x00FA0011, "Apply", 178, Catalogue::kAssignedTypeMismatch,
                    {Por::Util::GetValueTypeName(source), Por::Util::GetValueTypeName(target)});
      EXPECT_TRUE(Por::Util::AreUnitsEqual(*targets[target], *before));
    }
  }
}

TEST_P(AssignTest, NilTakesNilAndNothingElse) {
  UnitPtr target = Nil();
  AssignUnit(*target, *Nil(), Factory());
  EXPECT_EQ(Por::Util::GetValueTypeIndex(*target), Por::kNilIndex);

  EXPECT_EQ(CatchError([&] { AssignUnit(*target, *Boolean(true), Factory()); }).error.GetCode(),
            0x00FA0011u);
}

TEST_P(AssignTest, CompositeTakesTheSourcePropertiesAndKeepsTheOthers) {
  UnitPtr target = Obj("a", SDWord(1), "b", Str(u"x"));

  AssignUnit(*target, *Obj("a", SDWord(2)), Factory());

  EXPECT_TRUE(Por::Util::AreUnitsEqual(*target, *Obj("a", SDWord(2), "b", Str(u"x"))));
}

// Property a fits and comes before c, so a single pass that wrote as it went would leave a at 2
// before it met c. Finding a still 1 shows that the check covers the whole source first.
TEST_P(AssignTest, PropertyMissingInTheTargetIsRefusedBeforeAnythingChanges) {
  UnitPtr target = Obj("a", SDWord(1));

  Caught caught =
      CatchError([&] { AssignUnit(*target, *Obj("a", SDWord(2), "c", Boolean(true)), Factory()); });

  ExpectRefusal(caught, 0x00FA0010, "Process", 94, Catalogue::kAssignedPropertyNotFound, {u"c"});
  EXPECT_TRUE(Por::Util::AreUnitsEqual(*target, *Obj("a", SDWord(1))))
      << "a was assigned before the refusal";
}

// In each case a would fit and take 5, while the misfit lies below b. The third case has the right
// type for c and fails on its trait alone.
TEST_P(AssignTest, MismatchDeepInTheTreeIsFoundBeforeAnythingChanges) {
  const struct {
    const char* name;
    UnitPtr source;
    uint32_t code;
  } cases[] = {
      {"string for sdword below a", Obj("a", SDWord(5), "b", Obj("c", Str(u"y"))), 0x00FA0011},
      {"missing property two levels down", Obj("a", SDWord(5), "b", Obj("d", SDWord(1))),
       0x00FA0010},
      {"trait missing two levels down",
       Obj("a", SDWord(5), "b", Obj("c", WithTrait(SDWord(3), "T", Nil()))), 0x00FA0012},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so that no case depends on the one before.
    UnitPtr target = Obj("a", SDWord(1), "b", Obj("c", SDWord(2)));

    Caught caught = CatchError([&] { AssignUnit(*target, *c.source, Factory()); });

    EXPECT_EQ(caught.error.GetCode(), c.code);
    EXPECT_TRUE(Por::Util::AreUnitsEqual(*target, *Obj("a", SDWord(1), "b", Obj("c", SDWord(2)))));
  }
}

// Three sdwords give way to one string, so both the number and the type of the elements change.
TEST_P(AssignTest, ArrayElementsAreReplacedByCopiesOfAnyType) {
  UnitPtr target = Arr(SDWord(1), SDWord(2), SDWord(3));
  UnitPtr source = Arr(Str(u"x"));

  AssignUnit(*target, *source, Factory());

  EXPECT_TRUE(Por::Util::AreUnitsEqual(*target, *source));
  // Compares the identity of the elements; equal values alone would not reveal a shared element.
  EXPECT_NE(Por::Util::GetArrayElement(*target, 0), Por::Util::GetArrayElement(*source, 0))
      << "the element is shared, not copied";
}

TEST_P(AssignTest, ArrayTakesItsOwnCopyAndAnArrayInsideItself) {
  UnitPtr target = Arr(Arr(SDWord(1)), SDWord(2));

  // Source and target are one array here: dropping the old elements before copying them would
  // leave nothing to copy.
  AssignUnit(*target, *target, Factory());
  EXPECT_TRUE(Por::Util::AreUnitsEqual(*target, *Arr(Arr(SDWord(1)), SDWord(2))));

  // The source is the target's first element: it is read before the target
  // drops it.
  AssignUnit(*target, *Por::Util::GetArrayElement(*target, 0), Factory());
  EXPECT_TRUE(Por::Util::AreUnitsEqual(*target, *Arr(SDWord(1))));
}

// In the second case the source is {a: {b: 5}, b: 3}, held as property a of the target. Assigning
// its a writes 5 over its own b, so a late read would give the top b 5 instead of 3. The right end
// is {a: {a: {b: 5}, b: 5}, b: 3}.
TEST_P(AssignTest, SourceInsideTheTargetIsReadWholeBeforeTheTargetChanges) {
  // The target ends as if it had been given a copy of the source made when
  // the call began.
  const struct {
    const char* name;
    // A function, not a tree, because each case needs two identical trees: one to work out the
    // expected end and one to assign within.
    std::function<UnitPtr()> tree;
    const char16_t* source;  // path of the source inside the tree
  } cases[] = {
      {"a property after an array that holds the source",
       [] { return Obj("a", Arr(Obj("a", Arr(SDWord(9)), "b", SDWord(1))), "b", SDWord(0)); },
       u".a.0"},
      {"a value of the source written before it is read",
       [] { return Obj("a", Obj("a", Obj("b", SDWord(5)), "b", SDWord(3)), "b", SDWord(0)); },
       u".a"},
      {"strings of the source overwritten on the way",
       [] {
         // Same shape with strings: the source's "outer" is overwritten by "inner" before the top
         // b is written, so remembering a reference to the string instead of a copy would give
         // "inner" there.
         return Obj("a", Obj("a", Obj("b", Str(u"inner")), "b", Str(u"outer")), "b", Str(u"top"));
       },
       u".a"},
      {"the source two arrays down",
       [] {
         // Replacing the elements of the top a drops both arrays with the source inside them,
         // while its "y" is still needed for the top b.
         return Obj("a",
                    Arr(Obj("a", Arr(Obj("a", Arr(Str(u"x")), "b", Str(u"y"))), "b", Str(u"z"))),
                    "b", Str(u"w"));
       },
       u".a.0.a.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UnitPtr expected = c.tree();
    // The snapshot stands outside the tree, so the assignment that yields the expected end has no
    // overlap between source and target.
    const UnitPtr snapshot =
        Por::Util::CopyUnit(*Por::Util::FindUnitByPath(expected.get(), c.source), Factory());
    AssignUnit(*expected, *snapshot, Factory());
    UnitPtr target = c.tree();

    AssignUnit(*target, *Por::Util::FindUnitByPath(target.get(), c.source), Factory());

    EXPECT_TRUE(Por::Util::AreUnitsEqual(*target, *expected));
  }
}

// A trait must match in its value too: "Is" with "a" is accepted, "Is" with "b" is refused
// although the name is present.
TEST_P(AssignTest, SourceTraitsMustBePresentInTheTarget) {
  UnitPtr target = WithTrait(WithTrait(SDWord(1), "Is", Str(u"a")), "Extra", Nil());

  AssignUnit(*target, *WithTrait(SDWord(2), "Is", Str(u"a")), Factory());
  // Only the values are compared, because the target keeps its two traits and the plain sdword has
  // none.
  EXPECT_TRUE(Por::Util::AreValuesEqual(*target, *SDWord(2)))
      << "a target with more traits is accepted";

  Caught caught =
      CatchError([&] { AssignUnit(*target, *WithTrait(SDWord(3), "Is", Str(u"b")), Factory()); });
  ExpectRefusal(caught, 0x00FA0012, "EnsureUnitsCanBeAssigned", 152,
                Catalogue::kUnitsCannotBeAssigned, {u"Is"});
  EXPECT_TRUE(Por::Util::AreValuesEqual(*target, *SDWord(2)));
}

// The source has no traits at all, yet both the trait on the top unit and the one on the
// property's unit must survive while 1 becomes 4.
TEST_P(AssignTest, TraitsOfTheTargetAreNeverChanged) {
  UnitPtr target = WithTrait(Obj("p", WithTrait(SDWord(1), "Inner", Nil())), "Outer", Nil());
  UnitPtr expected = WithTrait(Obj("p", WithTrait(SDWord(4), "Inner", Nil())), "Outer", Nil());

  AssignUnit(*target, *Obj("p", SDWord(4)), Factory());

  EXPECT_TRUE(Por::Util::AreUnitsEqual(*target, *expected));
}

// The trait sits on the composite between the top and the leaf, so checking only those two would
// miss it.
TEST_P(AssignTest, NestedCompositeWithAnExtraTraitIsRefused) {
  UnitPtr target = Obj("p", Obj("q", SDWord(1)));
  UnitPtr source = Obj("p", WithTrait(Obj("q", SDWord(2)), "T", Nil()));

  Caught caught = CatchError([&] { AssignUnit(*target, *source, Factory()); });

  EXPECT_EQ(caught.error.GetCode(), 0x00FA0012u);
  EXPECT_TRUE(Por::Util::AreUnitsEqual(*target, *Obj("p", Obj("q", SDWord(1)))));
}

TEST_P(AssignTest, EqualUnitStaysEqual) {
  UnitPtr target = Obj("a", Arr(SDWord(1), Str(u"s")), "b", WithTrait(Double(2), "T", Nil()));
  UnitPtr source = Por::Util::CopyUnit(*target, Factory());

  AssignUnit(*target, *source, Factory());

  EXPECT_TRUE(Por::Util::AreUnitsEqual(*target, *source));
}

// The name generator gives each factory kind a readable test suffix; the test library requires
// these names to be unique.
INSTANTIATE_TEST_SUITE_P(Factories, AssignTest, ::testing::ValuesIn(kFactoryKinds),
                         [](const auto& info) { return NameOf(info.param); });

// Counts the calls that reach the factory it forwards to.
class CountingFactory final : public Por::Testing::ForwardingFactory {
 public:
  // The next factory is borrowed and must outlive this one.
  explicit CountingFactory(Por::Construction::UnitFactory& next) : next_(next) {}
  int calls = 0;

 private:
  Por::Construction::UnitFactory& Next() override {
    // The count equals the number of units and properties made only as long as the base class asks
    // for the next factory once per creation.
    ++calls;
    return next_;
  }
  Por::Construction::UnitFactory& next_;
};

TEST(AssignAcrossFactoriesTest, HostTargetTakesAnAddonSourceWithElementsFromTheGivenFactory) {
  UnitPtr source =
      Obj("a", Arr(SDWord(1), Obj("x", Str(u"y"))), "b", WithTrait(QWord(3), "T", Nil()));
  UnitPtr target;
  UnitPtr expected;
  {
    // Selected only within this block, so the target and the expected tree come from the host
    // factory while the source above does not.
    UsingFactory host(HostFactory());
    target = Obj("a", Arr(Nil()), "b", WithTrait(QWord(0), "T", Nil()), "c", Nil());
    expected = Obj("a", Arr(SDWord(1), Obj("x", Str(u"y"))), "b", WithTrait(QWord(3), "T", Nil()),
                   "c", Nil());
  }
  CountingFactory factory(HostFactory());

  AssignUnit(*target, *source, factory);

  EXPECT_TRUE(Por::Util::AreUnitsEqual(*target, *expected));
  // The qword under b is written in place and c is left alone, so neither adds to the count.
  EXPECT_EQ(factory.calls, 4)
      << "the two new elements (sdword; composite, string, property) come from the factory";
}

// The opposite direction: the source lacks a, which must keep 1, and the string two levels down is
// taken from a unit of the other factory.
TEST(AssignAcrossFactoriesTest, AddonTargetTakesAHostSource) {
  UnitPtr target = Obj("a", SDWord(1), "b", Obj("c", Str(u"x")));
  UnitPtr source;
  {
    UsingFactory host(HostFactory());
    source = Obj("b", Obj("c", Str(u"host")));
  }

  AssignUnit(*target, *source, Factory());

  EXPECT_TRUE(Por::Util::AreUnitsEqual(*target, *Obj("a", SDWord(1), "b", Obj("c", Str(u"host")))));
}

}  // namespace
