/*
 * Checks the order of units and its agreement with equality, using two tables and one identity
 * case. The first test crosses 17 types with each other, so the type index alone predicts each
 * result. The second runs hand-picked pairs through one loop, which also swaps the sides and asks
 * the equality functions, so a new row gets those checks without extra code. The last test
 * compares a unit with itself, where CompareUnits and CompareValues answer differently.
 */
#include "common/por/compare.h"

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/por/algorithm_test_support.h"
#include "common/por/equality.h"
#include "common/por/value_type_index.h"

namespace {

using namespace Por::Testing;
using Por::UnitPtr;
using Por::Util::AreUnitsEqual;
using Por::Util::AreValuesEqual;
using Por::Util::CompareUnits;
using Por::Util::CompareValues;
using Por::Util::IsUnitLess;

// One unit of each type holding large values, to show that values of
// different types are never looked at.
std::vector<UnitPtr> BigOfEachType() {
  // The units must be pushed in type index order, because the caller uses the position in this
  // vector as the expected type index.
  std::vector<UnitPtr> units;
  units.push_back(Nil());
  units.push_back(Boolean(true));
  units.push_back(Byte(255));
  units.push_back(SByte(127));
  units.push_back(Word(65535));
  units.push_back(SWord(32767));
  units.push_back(DWord(UINT_MAX));
  units.push_back(SDWord(INT_MAX));
  units.push_back(QWord(ULLONG_MAX));
  units.push_back(SQWord(LLONG_MAX));
  units.push_back(Double(1e300));
  units.push_back(BlobUnit({255, 255, 255}));
  units.push_back(
      GuidUnit(Por::Guid{0xFFFFFFFF, 0xFFFF, 0xFFFF, {255, 255, 255, 255, 255, 255, 255, 255}}));
  units.push_back(Str(u"zzzz"));
  units.push_back(ErrorUnit(0xFFFFFFFF));
  units.push_back(Arr(SDWord(9), SDWord(9), SDWord(9)));
  units.push_back(Obj("z", SDWord(9), "zz", SDWord(9)));
  return units;
}

TEST(CompareTest, AllTypeCellsOrderByTypeIndexAndEqualOnlyOnTheDiagonal) {
  const std::vector<UnitPtr> left = OneOfEachType();
  const std::vector<UnitPtr> right = OneOfEachType();
  const std::vector<UnitPtr> big = BigOfEachType();
  // Stops the test before the loop can index past the end of the vector.
  ASSERT_EQ(left.size(), 17u);
  for (size_t i = 0; i < 17; ++i) {
    // These two checks tie the loop index to the type index; without them the expected value
    // computed from i and j would mean nothing.
    ASSERT_EQ(Por::Util::GetValueTypeIndex(*left[i]), i);
    ASSERT_EQ(Por::Util::GetValueTypeIndex(*big[i]), i);
    for (size_t j = 0; j < 17; ++j) {
      SCOPED_TRACE("left type " + std::to_string(i) + ", right type " + std::to_string(j));
      // For example, i = 2 (byte) and j = 7 (sdword) give -1, the swapped pair gives 1, and i = j
      // gives 0.
      const int expected = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(CompareValues(*left[i], *right[j]), expected);
      EXPECT_EQ(CompareUnits(*left[i], *right[j]), expected);
      EXPECT_EQ(IsUnitLess(*left[i], *right[j]), expected == -1);
      EXPECT_EQ(AreValuesEqual(*left[i], *right[j]), i == j);
      EXPECT_EQ(AreUnitsEqual(*left[i], *right[j]), i == j);
      // The diagonal is left out because within one type the values do decide, and the big value
      // need not equal its counterpart.
      if (i != j) {
        EXPECT_EQ(CompareValues(*big[i], *left[j]), expected)
            << "values of different types were looked at";
        EXPECT_EQ(AreValuesEqual(*big[i], *left[j]), false);
      }
    }
  }
}

// One row of the table: expected is the result of CompareUnits(left, right), and description names
// the row in a failure message.
struct OrderCase {
  const char* description;
  UnitPtr left;
  UnitPtr right;
  int expected;
  // When false, the swapped comparison and the equality check are skipped. NaN rows need this,
  // since they give 1 in both directions.
  bool antisymmetric = true;
};

// Sets only the first of the eight trailing bytes to last0; the other seven stay zero.
Por::Guid MakeGuid(uint32_t a, uint16_t b, uint16_t c, uint8_t last0) {
  return Por::Guid{a, b, c, {last0, 0, 0, 0, 0, 0, 0, 0}};
}

TEST(CompareTest, OrdersValuesOfEachTypeAsDescribed) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<OrderCase> cases;
  auto add = [&](const char* description, UnitPtr left, UnitPtr right, int expected,
                 bool antisymmetric = true) {
    cases.push_back({description, std::move(left), std::move(right), expected, antisymmetric});
  };
  add("byte 5 against sdword 5", Byte(5), SDWord(5), -1);
  // 200 is the larger number, yet the sdword is greater because its type index is higher.
  add("sdword 5 against byte 200", SDWord(5), Byte(200), 1);
  add("nil against a string", Nil(), Str(u""), -1);
  add("composite against nil", Comp(), Nil(), 1);
  add("false before true", Boolean(false), Boolean(true), -1);
  add("byte is unsigned", Byte(200), Byte(100), 1);
  add("sbyte is signed", SByte(-1), SByte(1), -1);
  add("word is unsigned", Word(65535), Word(1), 1);
  add("sword is signed", SWord(-1), SWord(1), -1);
  add("dword is unsigned", DWord(UINT_MAX), DWord(0), 1);
  add("sdword is signed", SDWord(INT_MIN), SDWord(INT_MAX), -1);
  add("qword is unsigned", QWord(ULLONG_MAX), QWord(0), 1);
  add("sqword is signed", SQWord(LLONG_MIN), SQWord(0), -1);
  add("equal sqwords", SQWord(-7), SQWord(-7), 0);
  add("smaller double first", Double(1.0), Double(2.0), -1);
  add("minus infinity first", Double(-inf), Double(inf), -1);
  add("signed zeros are equal", Double(0.0), Double(-0.0), 0);
  add("NaN against NaN", Double(nan), Double(nan), 1, false);
  add("NaN against a number", Double(nan), Double(1.0), 1, false);
  add("a number against NaN", Double(1.0), Double(nan), 1, false);
  add("A before a", Str(u"A"), Str(u"a"), -1);
  add("ab after a", Str(u"ab"), Str(u"a"), 1);
  // Read as a signed 16-bit number, 0xFFFF would be -1 and would sort before "a".
  add("code units compare unsigned", Str(u"\uFFFF"), Str(u"a"), 1);
  add("the empty string first", Str(u""), Str(u"\u0001"), -1);
  add("a prefix blob first", BlobUnit({1}), BlobUnit({1, 0}), -1);
  // 2 against 1 settles it at the first byte, although the left blob is shorter.
  add("blob bytes decide before length", BlobUnit({2}), BlobUnit({1, 255}), 1);
  add("blob bytes are unsigned", BlobUnit({255}), BlobUnit({1}), 1);
  add("empty blobs", BlobUnit({}), BlobUnit({}), 0);
  add("the empty blob first", BlobUnit({}), BlobUnit({0}), -1);
  add("equal blobs", BlobUnit({1, 255, 0}), BlobUnit({1, 255, 0}), 0);
  add("equal strings", Str(u"abc\uFFFF"), Str(u"abc\uFFFF"), 0);
  add("empty strings", Str(u""), Str(u""), 0);
  add("the last code unit decides", Str(u"abcd"), Str(u"abce"), -1);
  // 0x0100 is above 0x00FF as a code unit, but a bytewise comparison of little-endian memory would
  // meet 00 against FF first and give -1.
  add("a high code unit after a low one at equal length", Str(u"a\u0100"), Str(u"a\u00FF"), 1);
  // The right side has larger later fields, so the row fails if they are consulted before the
  // first field, or if that field is compared as little-endian bytes.
  add("guid first field numerically", GuidUnit(MakeGuid(0x100, 0, 0, 0)),
      GuidUnit(MakeGuid(0xFF, 9, 9, 9)), 1);
  add("guid second field numerically", GuidUnit(MakeGuid(1, 0x100, 0, 0)),
      GuidUnit(MakeGuid(1, 0xFF, 9, 9)), 1);
  add("guid third field numerically", GuidUnit(MakeGuid(1, 1, 0x0FF, 9)),
      GuidUnit(MakeGuid(1, 1, 0x100, 0)), -1);
  add("guid last bytes in order", GuidUnit(MakeGuid(1, 1, 1, 1)), GuidUnit(MakeGuid(1, 1, 1, 2)),
      -1);
  add("equal guids", GuidUnit(MakeGuid(1, 2, 3, 4)), GuidUnit(MakeGuid(1, 2, 3, 4)), 0);
  add("error codes", ErrorUnit(1), ErrorUnit(2), -1);
  add("errors ignore messages", ErrorUnit(Common::Error(7, u"x", Common::MakeLineTag("f", "a", 1))),
      ErrorUnit(Common::Error(7, u"y", Common::MakeLineTag("g", "b", 2))), 0);
  add("success errors are equal", ErrorUnit(Common::Success), ErrorUnit(Common::Success), 0);
  add("fewer elements first", Arr(SDWord(9)), Arr(SDWord(1), SDWord(2)), -1);
  add("first unequal element decides", Arr(SDWord(1), SDWord(2)), Arr(SDWord(1), SDWord(3)), -1);
  add("earlier element decides before later", Arr(SDWord(1), SDWord(3)), Arr(SDWord(2), SDWord(0)),
      -1);
  add("empty arrays", Arr(), Arr(), 0);
  // The values are both 1, so only a comparison of whole units, not just values, can give 1 here.
  add("array elements compare with their traits", Arr(WithTrait(SDWord(1), "T", Nil())),
      Arr(SDWord(1)), 1);
  add("a composite with an extra property is greater", Obj("a", SDWord(1)),
      Obj("a", SDWord(1), "b", SDWord(0)), -1);
  add("extra names decide", Obj("a", SDWord(1), "c", SDWord(0)),
      Obj("a", SDWord(1), "b", SDWord(0)), 1);
  // The pair "a" alone would give 1 (9 against 0), but the unshared names "b" and "c" are compared
  // first and give -1.
  add("extra names decide before pairs", Obj("a", SDWord(9), "b", SDWord(0)),
      Obj("a", SDWord(0), "c", SDWord(0)), -1);
  add("disjoint names", Obj("b", SDWord(0)), Obj("a", SDWord(5)), 1);
  add("first unequal pair in name order", Obj("a", SDWord(2), "b", SDWord(1)),
      Obj("a", SDWord(1), "b", SDWord(2)), 1);
  add("an extra property with the empty name", Obj("", SDWord(1)), Comp(), 1);
  add("equal composites", Obj("a", Str(u"x")), Obj("a", Str(u"x")), 0);
  add("only the left carries a trait", WithTrait(SDWord(1), "T", Nil()), SDWord(1), 1);
  add("equal traits", WithTrait(SDWord(1), "T", Nil()), WithTrait(SDWord(1), "T", Nil()), 0);
  add("values decide before traits", WithTrait(SDWord(1), "T", Nil()), SDWord(2), -1);
  add("unmatched traits of one name by value", WithTrait(Nil(), "T", SDWord(1)),
      WithTrait(Nil(), "T", SDWord(2)), -1);
  add("unmatched trait names", WithTrait(Nil(), "A", Nil()), WithTrait(Nil(), "B", Nil()), -1);
  // The left side is represented by 3, which is below 4; choosing 5 instead would give 1.
  add("the smallest unmatched trait represents its side",
      WithTrait(WithTrait(Nil(), "T", SDWord(5)), "T", SDWord(3)), WithTrait(Nil(), "T", SDWord(4)),
      -1);
  // Trait B is on both sides and drops out, leaving A against C.
  add("matched traits are skipped", WithTrait(WithTrait(Nil(), "A", Nil()), "B", Nil()),
      WithTrait(WithTrait(Nil(), "B", Nil()), "C", Nil()), -1);
  // Name A is the first unmatched one, so 9 meets 1 and gives 1. The 0 under B is not considered,
  // though it is the smaller value.
  add("the first unmatched name closes its side",
      WithTrait(WithTrait(Nil(), "A", SDWord(9)), "B", SDWord(0)), WithTrait(Nil(), "A", SDWord(1)),
      1);

  for (const OrderCase& row : cases) {
    SCOPED_TRACE(row.description);
    EXPECT_EQ(CompareUnits(*row.left, *row.right), row.expected);
    EXPECT_EQ(IsUnitLess(*row.left, *row.right), row.expected == -1);
    if (row.antisymmetric) {
      // Swapping the sides must flip the sign; an expected 0 stays 0.
      EXPECT_EQ(CompareUnits(*row.right, *row.left), -row.expected) << "not antisymmetric";
      EXPECT_EQ(AreUnitsEqual(*row.left, *row.right), row.expected == 0)
          << "order and equality disagree";
    }
  }
}

// NaN sits in both the value and the trait, so looking at either one would spoil the expected 0.
TEST(CompareTest, AUnitEqualsItselfWithoutLookingInsideEvenWhenItHoldsNaN) {
  UnitPtr nan = WithTrait(Double(std::nan("")), "T", Double(std::nan("")));
  EXPECT_EQ(CompareUnits(*nan, *nan), 0);
  EXPECT_FALSE(IsUnitLess(*nan, *nan));
  EXPECT_TRUE(AreUnitsEqual(*nan, *nan));
  // The value functions take no identity shortcut: even for one object they compare NaN with NaN,
  // which gives unequal here and 1 below.
  EXPECT_FALSE(AreValuesEqual(*nan, *nan));
  EXPECT_EQ(CompareValues(*nan, *nan), 1);
}

}  // namespace
