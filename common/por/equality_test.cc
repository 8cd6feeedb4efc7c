/*
 * Checks value equality, one-way trait inclusion and full unit equality against hand-built pairs
 * of units. A table drives the main test: each row gives a pair and the expected answers, and
 * every comparison is made in both argument orders. The expected result of full equality is not
 * written in the table but computed from the other three answers. Separate tests cover what the
 * table leaves out: one object compared with itself, the predicate objects, and many traits under
 * one name.
 */
#include "common/por/equality.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "common/por/algorithm_test_support.h"

namespace {

using namespace Por::Testing;
using Por::UnitPtr;
using Por::Util::AreTraitsIncluded;
using Por::Util::AreUnitsEqual;
using Por::Util::AreValuesEqual;

struct EqualityCase {
  const char* description;
  UnitPtr left;
  UnitPtr right;
  bool valuesEqual;
  bool leftInRight;  // AreTraitsIncluded(left, right)
  bool rightInLeft;  // AreTraitsIncluded(right, left)
};

TEST(EqualityTest, ComparesValuesAndTraitSetsAsDescribed) {
  std::vector<EqualityCase> cases;
  auto add = [&](const char* description, UnitPtr left, UnitPtr right, bool values, bool leftIn,
                 bool rightIn) {
    cases.push_back({description, std::move(left), std::move(right), values, leftIn, rightIn});
  };
  // Without traits on either side inclusion holds trivially both ways, so such rows expect true,
  // true and test the value comparison alone.
  add("nil", Nil(), Nil(), true, true, true);
  add("byte 5 and sdword 5", Byte(5), SDWord(5), false, true, true);
  add("sqword and qword of the same bits", SQWord(-1), QWord(ULLONG_MAX), false, true, true);
  add("signed zeros", Double(0.0), Double(-0.0), true, true, true);
  // This needs two separate objects: a single shared one would be unit-equal by identity, against
  // the false computed for this row.
  add("two NaN units", Double(std::nan("")), Double(std::nan("")), false, true, true);
  add("strings differ in case", Str(u"a"), Str(u"A"), false, true, true);
  add("a string and its prefix", Str(u"ab"), Str(u"a"), false, true, true);
  // The shorter blob is a prefix of the longer and the extra byte is zero, so only the length
  // tells them apart.
  add("blobs of different length", BlobUnit({1}), BlobUnit({1, 0}), false, true, true);
  add("equal blobs", BlobUnit({1, 0}), BlobUnit({1, 0}), true, true, true);
  add("empty blobs", BlobUnit({}), BlobUnit({}), true, true, true);
  add("blobs differing in the last byte", BlobUnit({1, 2, 3}), BlobUnit({1, 2, 4}), false, true,
      true);
  add("equal strings", Str(u"abc\uFFFF"), Str(u"abc\uFFFF"), true, true, true);
  add("empty strings", Str(u""), Str(u""), true, true, true);
  // Both code units have the low byte 0x61 and differ only in the high one (0x01 against 0x00), so
  // a comparison of one byte per code unit could miss it.
  add("strings differing in a high byte", Str(u"\u0161"), Str(u"\u0061"), false, true, true);
  add("guids differing in the last byte", GuidUnit(Por::Guid{1, 2, 3, {0, 0, 0, 0, 0, 0, 0, 1}}),
      GuidUnit(Por::Guid{1, 2, 3, {0, 0, 0, 0, 0, 0, 0, 2}}), false, true, true);
  add("errors with the same code and other messages",
      ErrorUnit(Common::Error(9, u"one", Common::MakeLineTag("f", "a", 1))),
      ErrorUnit(Common::Error(9, "two", Common::MakeLineTag("g", "b", 2))), true, true, true);
  add("errors with other codes", ErrorUnit(9), ErrorUnit(10), false, true, true);
  add("arrays in another order", Arr(SDWord(1), SDWord(2)), Arr(SDWord(2), SDWord(1)), false, true,
      true);
  add("an array and its prefix", Arr(SDWord(1), SDWord(2)), Arr(SDWord(1)), false, true, true);
  // The trait sits on the element, not on the array. Elements are compared as whole units, so it
  // makes the array values unequal while both inclusion columns stay true.
  add("arrays whose elements differ in traits", Arr(WithTrait(Nil(), "T", Nil())), Arr(Nil()),
      false, true, true);
  add("composites built in another order", Obj("b", SDWord(2), "a", SDWord(1)),
      Obj("a", SDWord(1), "b", SDWord(2)), true, true, true);
  add("a composite with one more property", Obj("a", SDWord(1)),
      Obj("a", SDWord(1), "b", SDWord(2)), false, true, true);
  add("composites with other names", Obj("a", SDWord(1)), Obj("b", SDWord(1)), false, true, true);
  add("composites with a different unit", Obj("a", SDWord(1)), Obj("a", Byte(1)), false, true,
      true);
  add("only the left has a trait", WithTrait(Nil(), "T", Nil()), Nil(), true, false, true);
  add("the same trait on both", WithTrait(Nil(), "T", SDWord(1)), WithTrait(Nil(), "T", SDWord(1)),
      true, true, true);
  add("same trait value under another name", WithTrait(Nil(), "T", Nil()),
      WithTrait(Nil(), "U", Nil()), true, false, false);
  // The left holds T=1, the right T=1 and T=2. The left's 1 finds its partner, but the right's 2
  // has none, so inclusion holds in one direction only.
  add("a subset of the traits of one name", WithTrait(Nil(), "T", SDWord(1)),
      WithTrait(WithTrait(Nil(), "T", SDWord(1)), "T", SDWord(2)), true, true, false);
  add("trait units compare with their own traits",
      WithTrait(Nil(), "T", WithTrait(Nil(), "Inner", Nil())), WithTrait(Nil(), "T", Nil()), true,
      false, false);
  add("equal traits on unequal values", WithTrait(SDWord(1), "T", Nil()),
      WithTrait(SDWord(2), "T", Nil()), false, true, true);

  for (const EqualityCase& row : cases) {
    SCOPED_TRACE(row.description);
    EXPECT_EQ(AreValuesEqual(*row.left, *row.right), row.valuesEqual);
    EXPECT_EQ(AreValuesEqual(*row.right, *row.left), row.valuesEqual) << "not symmetric";
    EXPECT_EQ(AreTraitsIncluded(*row.left, *row.right), row.leftInRight);
    EXPECT_EQ(AreTraitsIncluded(*row.right, *row.left), row.rightInLeft);
    // Full equality needs equal values and inclusion both ways; one false column is enough to make
    // it false.
    const bool equal = row.valuesEqual && row.leftInRight && row.rightInLeft;
    EXPECT_EQ(AreUnitsEqual(*row.left, *row.right), equal);
    EXPECT_EQ(AreUnitsEqual(*row.right, *row.left), equal) << "not symmetric";
  }
}

TEST(EqualityTest, TheSameObjectIsEqualAtOnceButItsNaNValueIsNot) {
  UnitPtr nan = Double(std::nan(""));
  // Identity is tested before any value, so the NaN is never compared here; AreValuesEqual has no
  // such shortcut.
  EXPECT_TRUE(AreUnitsEqual(*nan, *nan));
  EXPECT_FALSE(AreValuesEqual(*nan, *nan));
  // Elements are compared as units, so an array holding that very unit
  // equals itself in value.
  UnitPtr array = Arr(Double(std::nan("")));
  EXPECT_TRUE(AreValuesEqual(*array, *array));
}

TEST(EqualityTest, PredicateObjectsForwardToTheTwoEqualities) {
  UnitPtr marked = WithTrait(SDWord(1), "T", Nil());
  UnitPtr plain = SDWord(1);
  // The units differ only in the trait, so exchanging the two predicates would break both
  // expectations.
  EXPECT_TRUE(Por::Util::UnitValueEqual()(*marked, *plain));
  EXPECT_FALSE(Por::Util::UnitEqual()(*marked, *plain));
}

// Many traits of one name: the matching tracks 64 of them at a time and
// looks for partners of the others one by one.
TEST(EqualityTest, LargeTraitGroupsOfOneNameAreMatchedWhole) {
  // Builds a nil unit with traits T=0 to T=69, leaving out `skip`; -1 matches no value and keeps
  // all 70.
  auto marked = [](int skip) {
    UnitPtr unit = Nil();
    for (int value = 0; value < 70; ++value) {
      if (value != skip) unit = WithTrait(std::move(unit), "T", SDWord(value));
    }
    return unit;
  };
  UnitPtr all = marked(-1);

  // A second unit is built because comparing `all` with itself would end at the identity check.
  EXPECT_TRUE(AreUnitsEqual(*all, *marked(-1)));
  // In the order added, 0 and 63 are the ends of the first 64 traits, and 64 and 69 the ends of
  // the remaining six.
  for (int missing : {0, 63, 64, 69}) {
    SCOPED_TRACE(missing);
    EXPECT_FALSE(AreUnitsEqual(*all, *marked(missing)));
    // The 69 traits are all found among the 70, so only the second inclusion check can detect the
    // difference.
    EXPECT_FALSE(AreUnitsEqual(*marked(missing), *all));
  }
}

}  // namespace
