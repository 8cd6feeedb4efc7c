/*
 * Tests the trait expansion views: each test builds a unit, wraps it in a view with one extra
 * trait, and compares what a walk over the view shows with an expected list. TraitLister turns the
 * walk into strings, so one comparison covers which traits appear, in what order and where the
 * walk ended. The views and WeakTrait only borrow, so units, names and traits are declared before
 * the view that uses them. The suite runs once for each factory kind.
 */
#include "common/por/trait_expansion.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/por/algorithm_test_support.h"
#include "common/por/compare.h"
#include "common/por/copy_unit.h"
#include "common/por/equality.h"

namespace {

using namespace Por::Testing;
using Por::UnitPtr;

// "name=value" for each trait a walk shows, value being the sdword held or
// "nil"; stops after `limit` traits when `limit` is not 0.
class TraitLister final : public Por::ItemProcessor<const Por::View::Trait> {
 public:
  explicit TraitLister(size_t limit = 0) : limit_(limit) {}

  // The trait is recorded before the limit is tested, so the one that ends the walk is listed too.
  // A unit that is not an int scalar is listed as "nil".
  bool Process(const Por::View::Trait& trait) override {
    std::string value = "nil";
    if (const auto* number = Por::View::GetIf<Por::View::ScalarValue<int>>(trait.GetUnit())) {
      value = std::to_string(number->Get());
    }
    shown.push_back(std::string(trait.GetName().GetText()) + "=" + value);
    return limit_ != 0 && shown.size() == limit_;
  }

  std::vector<std::string> shown;

 private:
  size_t limit_;
};

std::vector<std::string> AllTraits(const Por::View::Unit& unit) {
  TraitLister lister;
  unit.GetTraits().ForEach(lister);
  return lister.shown;
}

class TraitExpansionTest : public ::testing::TestWithParam<FactoryKind> {
 protected:
  TraitExpansionTest() : using_(FactoryOf(GetParam())) {}

  // A unit with the traits A=1 and C=3.
  static UnitPtr WithAAndC() {
    // C is added before A, so the expected order A, C comes from the set and not from the order of
    // insertion.
    return WithTrait(WithTrait(Str(u"v"), "C", SDWord(3)), "A", SDWord(1));
  }

  UsingFactory using_;
};

TEST_P(TraitExpansionTest, NilTraitOnAUnitWithoutTraitsIsItsOnlyTrait) {
  UnitPtr unit = QWord(7);

  Por::View::AddNilTraitUnit view(*unit, "StateDeclaration");

  EXPECT_EQ(AllTraits(view), std::vector<std::string>{"StateDeclaration=nil"});
  // The value comparison passes although only the view has the trait; the unit comparison below
  // needs the trait on both sides.
  EXPECT_TRUE(Por::Util::AreValuesEqual(view, *unit));
  EXPECT_TRUE(Por::Util::AreUnitsEqual(view, *WithTrait(QWord(7), "StateDeclaration", Nil())));
}

TEST_P(TraitExpansionTest, ExtraTraitTakesItsPlaceInTheOrder) {
  UnitPtr unit = WithAAndC();
  UnitPtr two = SDWord(2);
  UnitPtr zero = SDWord(0);
  UnitPtr one = SDWord(1);
  UnitPtr five = SDWord(5);
  const struct {
    const char* name;
    Por::PropertyName extraName;
    // A reference, as WeakTrait borrows its unit too: the units above must live as long as the
    // table.
    const Por::View::Unit& extraUnit;
    std::vector<std::string> expected;
  } cases[] = {
      {"between the names", "B", *two, {"A=1", "B=2", "C=3"}},
      {"after the last name", "D", *two, {"A=1", "C=3", "D=2"}},
      {"before the first name", "0", *two, {"0=2", "A=1", "C=3"}},
      {"same name, smaller unit", "A", *zero, {"A=0", "A=1", "C=3"}},
      {"same name, greater unit", "A", *five, {"A=1", "A=5", "C=3"}},
      {"same name, equal unit: not shown", "A", *one, {"A=1", "C=3"}},
  };
  // With the extra A=5, the base trait A=1 is smaller and goes first; A=5 then comes out when the
  // walk reaches C. With D nothing in the base orders after it, so it is added once the base walk
  // is over.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Por::View::WeakTrait extra(c.extraName, c.extraUnit);
    Por::View::UnitWithExtraTrait view(*unit, extra);

    EXPECT_EQ(AllTraits(view), c.expected);
  }
}

// A stop must also suppress the extra trait that would otherwise follow the base walk. With D and
// limit 2 the lister stops at C=3, the last base trait, and D=4 must still not appear. With B and
// limit 2 it stops at the extra trait itself, so C=3 is not shown.
TEST_P(TraitExpansionTest, ProcessorThatStopsEndsTheWalkWithoutTheExtraTrait) {
  UnitPtr unit = WithAAndC();
  UnitPtr value = SDWord(4);
  const struct {
    const char* name;
    Por::PropertyName extraName;
    size_t limit;
    std::vector<std::string> expected;
  } cases[] = {
      {"stop at the first base trait, extra later", "D", 1, {"A=1"}},
      {"stop at the extra trait", "B", 2, {"A=1", "B=4"}},
      {"stop at the last base trait", "D", 2, {"A=1", "C=3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Por::View::WeakTrait extra(c.extraName, *value);
    Por::View::UnitWithExtraTrait view(*unit, extra);
    TraitLister lister(c.limit);

    view.GetTraits().ForEach(lister);

    EXPECT_EQ(lister.shown, c.expected);
  }
}

TEST_P(TraitExpansionTest, ForEachNamedShowsTheExtraTraitOnlyUnderItsName) {
  UnitPtr unit = WithAAndC();
  UnitPtr value = SDWord(2);
  // Named constants, because WeakTrait keeps a pointer to the name and its overload for
  // temporaries is deleted.
  const Por::PropertyName nameB("B");
  const Por::PropertyName nameA("A");
  Por::View::WeakTrait extraB(nameB, *value);
  Por::View::WeakTrait extraA(nameA, *value);
  Por::View::UnitWithExtraTrait withB(*unit, extraB);
  Por::View::UnitWithExtraTrait withA(*unit, extraA);
  const struct {
    const char* name;
    const Por::View::Unit& view;
    Por::PropertyName asked;
    std::vector<std::string> expected;
  } cases[] = {
      {"another name: the base traits only", withB, "C", {"C=3"}},
      {"the extra name alone", withB, "B", {"B=2"}},
      {"the extra name shared with a base trait", withA, "A", {"A=1", "A=2"}},
      {"a name nobody has", withA, "Z", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TraitLister lister;

    // For the shared name A the base shows A=1 and the extra A=2 follows, its unit being greater.
    // Asked for C, the view with the extra B leaves the walk to the base set.
    c.view.GetTraits().ForEachNamed(c.asked, lister);

    EXPECT_EQ(lister.shown, c.expected);
  }
}

TEST_P(TraitExpansionTest, NilTraitViewMergesIntoExistingTraits) {
  UnitPtr unit = WithTrait(WithAAndC(), "B", Nil());
  // A temporary name is fine here, since the nil view copies it. Its text equals that of the
  // existing nil trait, so B must be listed once.
  Por::View::AddNilTraitUnit sameAsExisting(*unit, Por::PropertyName(std::string_view("B")));
  // "Ba" orders after "B" because strcmp puts a prefix before the longer name.
  Por::View::AddNilTraitUnit newOne(*unit, "Ba");

  EXPECT_EQ(AllTraits(sameAsExisting), (std::vector<std::string>{"A=1", "B=nil", "C=3"}));
  EXPECT_EQ(AllTraits(newOne), (std::vector<std::string>{"A=1", "B=nil", "Ba=nil", "C=3"}));
  TraitLister named;
  newOne.GetTraits().ForEachNamed("Ba", named);
  EXPECT_EQ(named.shown, std::vector<std::string>{"Ba=nil"});
}

TEST_P(TraitExpansionTest, CopyOfAViewCarriesTheExtraTrait) {
  UnitPtr unit = Obj("a", Arr(SDWord(1)));
  UnitPtr delta = QWord(3);
  const Por::PropertyName name("IncrementState");
  Por::View::WeakTrait increment(name, *delta);
  Por::View::UnitWithExtraTrait view(*unit, increment);

  UnitPtr copy = Por::Util::CopyUnit(view, Factory());

  EXPECT_TRUE(Por::Util::AreUnitsEqual(
      *copy, *WithTrait(Obj("a", Arr(SDWord(1))), "IncrementState", QWord(3))));
  // The extra trait must end up in the copy alone.
  EXPECT_TRUE(AllTraits(*unit).empty()) << "the wrapped unit was changed";
}

INSTANTIATE_TEST_SUITE_P(Factories, TraitExpansionTest, ::testing::ValuesIn(kFactoryKinds),
                         [](const auto& info) { return NameOf(info.param); });

}  // namespace
