/*
 * Looks up members and array elements in small units and compares the results with tables.
 * FindMember runs on composites, on arrays of first and second pairs, and on units that are
 * neither; what it finds is compared as a unit, or must be null. The inclusion rows put the same
 * question to IsIncludedInArray and IsValueIncludedInArray, which part ways over traits.
 */
#include "common/por/unit_match.h"

#include <vector>

#include <gtest/gtest.h>

#include "common/por/algorithm_test_support.h"
#include "common/por/equality.h"

namespace {

using namespace Por::Testing;
using Por::UnitPtr;

UnitPtr Pair(UnitPtr first, UnitPtr second) {
  return Obj("first", std::move(first), "second", std::move(second));
}

struct FindCase {
  const char* description;
  UnitPtr unit;  // null: no unit
  const char* name;
  UnitPtr expected;  // null: none
};

TEST(UnitMatchTest, FindMemberTreatsCompositesAndKeyValueArraysAsMaps) {
  std::vector<FindCase> cases;
  auto add = [&](const char* description, UnitPtr unit, const char* name, UnitPtr expected) {
    cases.push_back({description, std::move(unit), name, std::move(expected)});
  };
  // Builds a new array on each call, since `add` takes ownership of the one it gets.
  auto list = [] { return Arr(Pair(Str(u"a"), SDWord(1)), Pair(Str(u"b"), SDWord(2))); };
  add("no unit", nullptr, "a", nullptr);
  add("a key-value array", list(), "b", SDWord(2));
  add("a key-value array without the key", list(), "c", nullptr);
  add("a composite", Obj("b", SDWord(5)), "b", SDWord(5));
  add("a composite without the name", Obj("b", SDWord(5)), "c", nullptr);
  add("an sdword unit", SDWord(5), "b", nullptr);
  add("a string unit", Str(u"b"), "b", nullptr);
  // The first element has the key b but no second. The search ends there with null and does not go
  // on to the later pair that holds 2.
  add("the first match without second ends the search",
      Arr(Obj("first", Str(u"b")), Pair(Str(u"b"), SDWord(2))), "b", nullptr);
  add("elements that are not composites are skipped",
      Arr(SDWord(1), Str(u"b"), Pair(Str(u"b"), SDWord(3))), "b", SDWord(3));
  add("elements without first are skipped",
      Arr(Obj("second", SDWord(1)), Pair(Str(u"b"), SDWord(4))), "b", SDWord(4));
  add("the first match wins", Arr(Pair(Str(u"b"), SDWord(1)), Pair(Str(u"b"), SDWord(2))), "b",
      SDWord(1));
  add("keys compare exactly", Arr(Pair(Str(u"B"), SDWord(1)), Pair(Str(u"b "), SDWord(2))), "b",
      nullptr);
  // The name is split before its last letter because e is a hexadecimal digit: written together,
  // it would become part of the escape \x9F.
  add("keys are read as UTF-8", Arr(Pair(Str(u"gr\u00FC\u00DFe"), SDWord(7))),
      "gr\xC3\xBC\xC3\x9F"
      "e",
      SDWord(7));
  add("a non-string key reads as the empty text", Arr(Pair(SDWord(1), SDWord(8))), "", SDWord(8));
  // The key is the number 1, which is not turned into the text 1.
  add("a non-string key does not match a name", Arr(Pair(SDWord(1), SDWord(8))), "1", nullptr);
  add("the second keeps its traits", Arr(Pair(Str(u"k"), WithTrait(Nil(), "T", Nil()))), "k",
      WithTrait(Nil(), "T", Nil()));

  for (const FindCase& row : cases) {
    SCOPED_TRACE(row.description);
    const Por::View::Unit* found =
        Por::Util::FindMember(row.unit.get(), Por::PropertyName(std::string_view(row.name)));
    if (row.expected == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      // Stops the test before a null result would be dereferenced below.
      ASSERT_NE(found, nullptr);
      EXPECT_TRUE(Por::Util::AreUnitsEqual(*found, *row.expected));
    }
  }
}

struct InclusionCase {
  const char* description;
  UnitPtr array;
  UnitPtr unit;
  bool included;       // IsIncludedInArray
  bool valueIncluded;  // IsValueIncludedInArray
};

TEST(UnitMatchTest, ArrayInclusionUsesTheTwoEqualities) {
  std::vector<InclusionCase> cases;
  auto add = [&](const char* description, UnitPtr array, UnitPtr unit, bool included,
                 bool valueIncluded) {
    cases.push_back({description, std::move(array), std::move(unit), included, valueIncluded});
  };
  add("another type is never included", Arr(SDWord(1), SDWord(2)), SQWord(2), false, false);
  add("an equal element", Arr(SDWord(1), SDWord(2)), SDWord(2), true, true);
  // The one row where the answers differ: 2 with T equals a plain 2 by value, but not when traits
  // count.
  add("an equal value with other traits", Arr(SDWord(1), WithTrait(SDWord(2), "T", Nil())),
      SDWord(2), false, true);
  add("an empty array", Arr(), Nil(), false, false);
  // The composite does hold a 2, but its properties are not searched, and the answer is false
  // without an error.
  add("not an array", Obj("a", SDWord(2)), SDWord(2), false, false);
  add("a nested array element", Arr(Arr(SDWord(1))), Arr(SDWord(1)), true, true);

  for (const InclusionCase& row : cases) {
    SCOPED_TRACE(row.description);
    EXPECT_EQ(Por::Util::IsIncludedInArray(*row.array, *row.unit), row.included);
    EXPECT_EQ(Por::Util::IsValueIncludedInArray(*row.array, *row.unit), row.valueIncluded);
  }
}

}  // namespace
