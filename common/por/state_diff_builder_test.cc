/*
 * Runs each scenario once per factory kind and compares the taken diff with a tree built by hand
 * from the test helpers. Tests feed records to the builder, take the result and compare the whole
 * tree at once. The refusal tests check the error code first and then take the diff, to show that
 * the failed record left nothing behind.
 */
#include "common/por/state_diff_builder.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/por/algorithm_test_support.h"
#include "common/por/equality.h"
#include "common/por/path_utils.h"

namespace {

using namespace Por::Testing;
using Por::UnitPtr;
using Por::Util::StateDiffBuilder;

// The path .Values.<name>, as the counter service makes it.
Common::String CounterPath(const char* name) {
  Common::String path = Por::Util::MakePathSegment("Values");
  // The name is a pointer rather than an array, so it goes through the string_view constructor and
  // its text is copied.
  Por::Util::AppendPathSegment(path, Por::PropertyName(std::string_view(name)));
  return path;
}

// Adds the trait that TakeDiff puts on a diff with records, so expected trees need to spell out
// only the records.
UnitPtr Packed(UnitPtr records) { return WithTrait(std::move(records), "PackedDiff", Nil()); }

class StateDiffBuilderTest : public ::testing::TestWithParam<FactoryKind> {
 protected:
  StateDiffBuilderTest() : using_(FactoryOf(GetParam())), diff_(Factory()) {}

  // Must stay above diff_: members are constructed in declaration order and destroyed in reverse,
  // so using_ is in place before the builder is made and outlasts it.
  UsingFactory using_;
  StateDiffBuilder diff_;
};

TEST_P(StateDiffBuilderTest, DiffWithoutRecordsIsTheEmptyDiff) {
  UnitPtr taken = diff_.TakeDiff();

  ASSERT_NE(taken, nullptr);
  EXPECT_TRUE(Por::Util::AreUnitsEqual(*taken, *WithTrait(Nil(), "EmptyDiff", Nil())));
  EXPECT_TRUE(Por::Util::AreUnitsEqual(*Por::Util::MakeEmptyDiff(Factory()), *taken));
}

TEST_P(StateDiffBuilderTest, EachKindOfRecordCarriesItsTrait) {
  diff_.AddIncrement(u".C", *QWord(3), *QWord(3));
  // Value and delta are stored as given: 0 with a delta of 5 stays 0, and nothing is subtracted.
  diff_.AddDecrement(u".D", *QWord(0), *QWord(5));
  diff_.AddStateDeclaration(u".S", *QWord(7));

  UnitPtr taken = diff_.TakeDiff();

  ASSERT_NE(taken, nullptr);
  EXPECT_TRUE(Por::Util::AreUnitsEqual(
      *taken, *Packed(Obj("C", WithTrait(QWord(3), "IncrementState", QWord(3)), "D",
                          WithTrait(QWord(0), "DecrementState", QWord(5)), "S",
                          WithTrait(QWord(7), "StateDeclaration", Nil())))));
}

TEST_P(StateDiffBuilderTest, CountersShareTheirParentAndALaterRecordReplacesAnEarlierOne) {
  // The name c.d contains the path separator, yet the expected tree has it as one property under
  // Values, not as d inside c.
  for (const char* name : {"a", "b", "c.d"})
    diff_.AddIncrement(CounterPath(name), *QWord(5), *QWord(5));
  // Same path as the second record: 5 with IncrementState gives way to 9 with StateDeclaration,
  // and the earlier trait must go too.
  diff_.AddStateDeclaration(CounterPath("b"), *QWord(9));

  UnitPtr taken = diff_.TakeDiff();

  ASSERT_NE(taken, nullptr);
  EXPECT_TRUE(Por::Util::AreUnitsEqual(
      *taken, *Packed(Obj("Values", Obj("a", WithTrait(QWord(5), "IncrementState", QWord(5)), "b",
                                        WithTrait(QWord(9), "StateDeclaration", Nil()), "c.d",
                                        WithTrait(QWord(5), "IncrementState", QWord(5)))))));
}

TEST_P(StateDiffBuilderTest, ValueKeepsItsOwnTraits) {
  // The value brings a trait of its own, and StateDeclaration has to be added beside it.
  diff_.AddStateDeclaration(u".V", *WithTrait(Str(u"x"), "Unit", Str(u"ms")));

  UnitPtr taken = diff_.TakeDiff();

  EXPECT_TRUE(Por::Util::AreUnitsEqual(
      *taken, *Packed(Obj("V", WithTrait(WithTrait(Str(u"x"), "Unit", Str(u"ms")),
                                         "StateDeclaration", Nil())))));
}

TEST_P(StateDiffBuilderTest, BuilderIsEmptyAgainAfterTakingTheDiff) {
  diff_.AddIncrement(u".C", *QWord(1), *QWord(1));
  UnitPtr first = diff_.TakeDiff();

  UnitPtr second = diff_.TakeDiff();

  EXPECT_TRUE(Por::Util::AreUnitsEqual(*second, *WithTrait(Nil(), "EmptyDiff", Nil())));
  // This record starts a new root, so C from the first diff must not appear beside D.
  diff_.AddIncrement(u".D", *QWord(2), *QWord(2));
  EXPECT_TRUE(Por::Util::AreUnitsEqual(
      *diff_.TakeDiff(), *Packed(Obj("D", WithTrait(QWord(2), "IncrementState", QWord(2))))));
}

TEST_P(StateDiffBuilderTest, RefusedRecordLeavesTheDiffAsItWas) {
  // A counter with an empty name makes the path ".Values.", which the walk
  // refuses.
  EXPECT_EQ(CatchError([&] {
              diff_.AddIncrement(CounterPath(""), *QWord(1), *QWord(1));
            }).error.GetCode(),
            0x00FA0001u);
  diff_.AddIncrement(CounterPath("a"), *QWord(1), *QWord(1));
  // Values.a already holds a number, so the path would have to go through that value to reach b.
  EXPECT_EQ(
      CatchError([&] { diff_.AddIncrement(u".Values.a.b", *QWord(1), *QWord(1)); }).error.GetCode(),
      0x00FA0011u);
  // The same bad path as before, but now the root holds a record: the first refusal dropped a new
  // root, while this one has to keep the old one.
  EXPECT_EQ(CatchError([&] {
              diff_.AddIncrement(CounterPath(""), *QWord(1), *QWord(1));
            }).error.GetCode(),
            0x00FA0001u);

  UnitPtr taken = diff_.TakeDiff();

  EXPECT_TRUE(Por::Util::AreUnitsEqual(
      *taken, *Packed(Obj("Values", Obj("a", WithTrait(QWord(1), "IncrementState", QWord(1)))))));
}

TEST_P(StateDiffBuilderTest, ArrayRecordedAtTheRootKeepsTheEarlierRecords) {
  diff_.AddIncrement(CounterPath("a"), *QWord(1), *QWord(1));

  // The expected tree keeps the object with its counter and gains only the StateDeclaration trait;
  // the array's element does not appear.
  diff_.AddStateDeclaration(u"", *Arr(SDWord(1)));

  EXPECT_TRUE(Por::Util::AreUnitsEqual(
      *diff_.TakeDiff(),
      *Packed(WithTrait(Obj("Values", Obj("a", WithTrait(QWord(1), "IncrementState", QWord(1)))),
                        "StateDeclaration", Nil()))));
}

TEST_P(StateDiffBuilderTest, RootRecordRefusedPartWayLeavesTheDiffAsItWas) {
  diff_.AddIncrement(CounterPath("a"), *QWord(1), *QWord(1));
  diff_.AddIncrement(CounterPath("b"), *QWord(2), *QWord(2));

  EXPECT_EQ(CatchError([&] {
              // The string for b is refused against the number already there. Afterwards a must
              // still be 1 with its IncrementState, not 7, so a partly done merge would be
              // noticed.
              diff_.AddStateDeclaration(u"", *Obj("Values", Obj("a", QWord(7), "b", Str(u"x"))));
            }).error.GetCode(),
            0x00FA0011u);

  EXPECT_TRUE(Por::Util::AreUnitsEqual(
      *diff_.TakeDiff(),
      *Packed(Obj("Values", Obj("a", WithTrait(QWord(1), "IncrementState", QWord(1)), "b",
                                WithTrait(QWord(2), "IncrementState", QWord(2)))))));
}

TEST_P(StateDiffBuilderTest, FirstRecordRefusedLeavesNoDiff) {
  // The path lacks its leading dot. Place has already made a root for this record; if that root
  // stayed, TakeDiff would return an empty composite marked PackedDiff instead of the empty diff.
  EXPECT_EQ(CatchError([&] { diff_.AddStateDeclaration(u"x", *QWord(1)); }).error.GetCode(),
            0x00FA0001u);

  EXPECT_TRUE(Por::Util::AreUnitsEqual(*diff_.TakeDiff(), *WithTrait(Nil(), "EmptyDiff", Nil())));
}

INSTANTIATE_TEST_SUITE_P(Factories, StateDiffBuilderTest, ::testing::ValuesIn(kFactoryKinds),
                         [](const auto& info) { return NameOf(info.param); });

}  // namespace
