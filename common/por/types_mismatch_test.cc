/*
 * Checks the type-mismatch errors from the bottom up: first the type names, then the two makers
 * with their stack log, then what is built on them, namely the throwing function, the visitors,
 * Get in its three layers and the string getters. Expected messages are formatted from the
 * catalogue's own entries, so the tests pin the entry and the order of its arguments, not the
 * wording. The tests that go through the types take units from OneOfEachType by type index and
 * rely on that order matching kNames.
 */
#include "common/por/types_mismatch.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/message_ids.h"
#include "common/localized_error.h"
#include "common/por/algorithm_test_support.h"
#include "common/por/value_getter.h"
#include "common/text_format.h"
#include "common/trace_recorder_test_support.h"
#include "common/utf.h"

namespace {

using namespace Por::Testing;
using Por::Util::GetValueTypeName;

// The position in this table is the type index, so the order matters: 0 is nil, 15 is array and 16
// is composite. It is spelled out here rather than read from the library, so that a reordered
// library table fails the test.
const char16_t* const kNames[17] = {
    u"nil",    u"boolean", u"byte", u"sbyte", u"word",   u"sword", u"dword", u"sdword",   u"qword",
    u"sqword", u"double",  u"blob", u"guid",  u"string", u"error", u"array", u"composite"};

TEST(TypesMismatchTest, TypeNamesFollowTheTableAndShowLargerIndexesInDecimal) {
  for (Por::ValueTypeIndex index = 0; index < 17; ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(GetValueTypeName(index), kNames[index]);
  }
  // 17 is the first index past the table, so a type added to the library fails here. 20 and 100
  // check that zeros are kept, and 4294967295 is the largest 32-bit value.
  const std::vector<std::pair<Por::ValueTypeIndex, Common::String>> beyond = {
      {17, u"17"}, {20, u"20"}, {100, u"100"}, {4294967295u, u"4294967295"}};
  for (const auto& [index, text] : beyond) {
    SCOPED_TRACE(index);
    EXPECT_EQ(GetValueTypeName(index), text);
  }
}

// The stack log of one error: the heading, then at least one frame line.
void ExpectStackLog(const std::vector<Common::Testing::TraceRecord>& records,
                    const char16_t* heading) {
  // A fatal failure leaves only this helper, not the calling test, but it does keep records[0]
  // from being read when nothing was logged.
  ASSERT_GE(records.size(), 2u) << "no stack was logged";
  EXPECT_EQ(records[0].level, 2);
  EXPECT_EQ(records[0].text, heading);
  for (size_t i = 1; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].level, 2);
    // Record 0 is the heading, so record 1 is frame 0. Only the prefix is compared, because the
    // text after the quote depends on the running program.
    const Common::String prefix = u"Stack frame " + Common::FormatDecimal(i - 1) + u": '";
    EXPECT_EQ(records[i].text.rfind(prefix, 0), 0u) << Common::ToUtf8(records[i].text);
  }
}

TEST(TypesMismatchTest, MakeTypeMismatchErrorLogsTheStackAndNamesBothTypes) {
  // The recorder must exist before the error is made, since the stack is logged during the making
  // and not when the error is read.
  Common::Testing::TraceRecorder recorder(true);
  Common::Error error =
      Por::Util::Detail::MakeTypeMismatchError(Por::kCompositeIndex, Por::kArrayIndex);

  EXPECT_EQ(error.GetCode(), 0x00FA000Au);
  EXPECT_TRUE(HasTag(error, "common/por/types_mismatch", "MakeTypeMismatchError", 62));
  EXPECT_EQ(error.GetMessage(), Common::FormatLocalizedMessage(Catalogue::kValueTypeMismatch,
                                                               {u"composite", u"array"}));
  ExpectStackLog(recorder.Records(),
                 u"Stack logging from 'Por::Util::Detail::MakeTypeMismatchError'");
}

TEST(TypesMismatchTest, MakePropertyTypeMismatchErrorNamesTheMemberAndBothTypes) {
  Common::Testing::TraceRecorder recorder(true);
  // 40 lies outside the name table, so the found type must appear in the message as the digits
  // "40", while the expected one still appears as "string".
  Common::Error error = Por::Util::Detail::MakePropertyTypeMismatchError(Por::PropertyName("Patch"),
                                                                         Por::kStringIndex, 40);

  EXPECT_EQ(error.GetCode(), 0x00FA000Au);
  EXPECT_TRUE(HasTag(error, "common/por/types_mismatch", "MakePropertyTypeMismatchError", 69));
  EXPECT_EQ(error.GetMessage(), Common::FormatLocalizedMessage(Catalogue::kMemberTypeMismatch,
                                                               {u"Patch", u"string", u"40"}));
  ExpectStackLog(recorder.Records(),
                 u"Stack logging from 'Por::Util::Detail::MakePropertyTypeMismatchError'");
}

TEST(TypesMismatchTest, ThrowTypeMismatchThrowsAModuleError) {
  Caught caught =
      CatchError([] { Por::Util::ThrowTypeMismatch(Por::kArrayIndex, Por::kNilIndex); });
  ASSERT_TRUE(caught.thrown);
  // Checked apart from the code, because callers that catch Por::ModuleError would miss a plain
  // Common::Error carrying the same code.
  EXPECT_TRUE(caught.moduleError);
  EXPECT_EQ(caught.error.GetCode(), 0x00FA000Au);
  EXPECT_EQ(caught.error.GetMessage(),
            Common::FormatLocalizedMessage(Catalogue::kValueTypeMismatch, {u"array", u"nil"}));
}

class ViewCompositeOnly final : public Por::View::TypeMismatchThrowingVisitor {
 public:
  ViewCompositeOnly() : TypeMismatchThrowingVisitor(Por::kCompositeIndex) {}
  using TypeMismatchThrowingVisitor::Visit;
  // Overriding one Visit hides the inherited overloads in this class, which is why the using
  // declaration stands above it. The flag tells a call that reached this handler from one that
  // merely did not throw.
  void Visit(const Por::View::CompositeValue&) override { visited = true; }
  bool visited = false;
};

// The same visitor for the Construction layer, whose handlers take non-const values; with a const
// parameter the override would match no base function and would not compile.
class BuilderCompositeOnly final : public Por::Construction::TypeMismatchThrowingVisitor {
 public:
  BuilderCompositeOnly() : TypeMismatchThrowingVisitor(Por::kCompositeIndex) {}
  using TypeMismatchThrowingVisitor::Visit;
  void Visit(Por::Construction::CompositeValue&) override { visited = true; }
  bool visited = false;
};

TEST(TypesMismatchTest, ThrowingVisitorsRefuseEveryTypeButTheOverriddenOne) {
  std::vector<Por::UnitPtr> units = OneOfEachType();
  for (Por::ValueTypeIndex index = 0; index < 17; ++index) {
    SCOPED_TRACE(index);
    ViewCompositeOnly reader;
    BuilderCompositeOnly builder;
    // The unit is seen as a const View::Unit so that Accept takes the reader; the second call
    // passes a UnitBuilder on the non-const unit. Each visitor is new in every round, so `visited`
    // cannot carry over from an earlier type.
    Caught viewCaught =
        CatchError([&] { static_cast<const Por::View::Unit&>(*units[index]).Accept(reader); });
    Caught builderCaught = CatchError(
        [&] { units[index]->Accept(static_cast<Por::Construction::UnitBuilder&>(builder)); });
    if (index == Por::kCompositeIndex) {
      EXPECT_FALSE(viewCaught.thrown);
      EXPECT_FALSE(builderCaught.thrown);
      EXPECT_TRUE(reader.visited && builder.visited);
      continue;
    }
    // The visitor's own type comes first and the unit's second. For index 0 the arguments are
    // "composite" and "nil".
    const Common::String expected = Common::FormatLocalizedMessage(Catalogue::kValueTypeMismatch,
                                                                   {u"composite", kNames[index]});
    for (const Caught* caught : {&viewCaught, &builderCaught}) {
      ASSERT_TRUE(caught->thrown);
      EXPECT_TRUE(caught->moduleError);
      EXPECT_EQ(caught->error.GetCode(), 0x00FA000Au);
      EXPECT_TRUE(HasTag(caught->error, "common/por/types_mismatch", "MakeTypeMismatchError", 62));
      EXPECT_EQ(caught->error.GetMessage(), expected);
    }
  }
}

TEST(TypesMismatchTest, GetAnswersTheUnitsOwnValueInEachLayerOrRaisesTheMismatch) {
  std::vector<Por::UnitPtr> units = OneOfEachType();
  for (Por::ValueTypeIndex index = 0; index < 17; ++index) {
    SCOPED_TRACE(index);
    Por::Construction::Unit& unit = *units[index];
    const Por::View::Unit& view = unit;
    if (index == Por::kArrayIndex) {
      // Addresses are compared, not contents: Get must return the very value inside the unit that
      // GetIf finds, and a copy would fail.
      EXPECT_EQ(&Por::View::Get<Por::View::ArrayValue>(view),
                Por::View::GetIf<Por::View::ArrayValue>(view));
      EXPECT_EQ(&Por::Modification::Get<Por::Modification::ArrayValue>(unit),
                Por::Modification::GetIf<Por::Modification::ArrayValue>(unit));
      EXPECT_EQ(&Por::Construction::Get<Por::Construction::ArrayValue>(unit),
                Por::Construction::GetIf<Por::Construction::ArrayValue>(unit));
      continue;
    }
    const Common::String expected =
        Common::FormatLocalizedMessage(Catalogue::kValueTypeMismatch, {u"array", kNames[index]});
    // All three layers must raise the same error for the same unit, so one expected message serves
    // the whole array. The lambdas discard the reference, as only the throw matters here.
    const Caught caught[] = {
        CatchError([&] { Por::View::Get<Por::View::ArrayValue>(view); }),
        CatchError([&] { Por::Modification::Get<Por::Modification::ArrayValue>(unit); }),
        CatchError([&] { Por::Construction::Get<Por::Construction::ArrayValue>(unit); }),
    };
    for (const Caught& c : caught) {
      ASSERT_TRUE(c.thrown);
      EXPECT_TRUE(c.moduleError);
      EXPECT_EQ(c.error.GetCode(), 0x00FA000Au);
      EXPECT_TRUE(HasTag(c.error, "common/por/types_mismatch", "MakeTypeMismatchError", 62));
      EXPECT_EQ(c.error.GetMessage(), expected);
    }
  }
}

TEST(TypesMismatchTest, GetOfAScalarReachesTheValueItReads) {
  Por::UnitPtr unit = SDWord(-4);
  // Writing through one layer and reading through another shows that both reach the same stored
  // number: -4 becomes 9.
  Por::Construction::Get<Por::Construction::ScalarValue<int>>(*unit).Set(9);
  EXPECT_EQ(Por::View::Get<Por::View::ScalarValue<int>>(*unit).Get(), 9);
  // The unit holds an sdword, read as int. Asking for unsigned int names another value type, so it
  // is refused even though 9 would fit: Get matches types exactly and does not convert.
  EXPECT_THROW(Por::View::Get<Por::View::ScalarValue<unsigned int>>(*unit), Por::ModuleError);
}

TEST(TypesMismatchTest, StringGettersAnswerTheValueTheFailSafeOrAMismatch) {
  Por::UnitPtr text = Str(u"value");
  Por::UnitPtr number = SDWord(3);
  const Common::String failSafe = u"fallback";

  EXPECT_EQ(Por::Util::GetStringOr(*text, failSafe), u"value");
  // The result refers to the caller's own fail-safe string, so that string must outlive every use
  // of the result. Passing a temporary would leave the reference dangling once the statement ends.
  EXPECT_EQ(&Por::Util::GetStringOr(*number, failSafe), &failSafe)
      << "the fail-safe value is not a copy";
  EXPECT_EQ(&Por::Util::GetString(*text), &Por::Util::GetStringOr(*text, failSafe))
      << "the value is not a copy";

  // The same sdword that yielded the fail-safe value above is refused here, since GetString has
  // nothing to fall back on.
  Caught caught = CatchError([&] { Por::Util::GetString(*number); });
  ASSERT_TRUE(caught.thrown);
  EXPECT_TRUE(caught.moduleError);
  EXPECT_EQ(caught.error.GetMessage(),
            Common::FormatLocalizedMessage(Catalogue::kValueTypeMismatch, {u"string", u"sdword"}));
}

}  // namespace
