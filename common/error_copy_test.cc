// CopyError over nodes made the way another host may make them: the copy
// answers the parameter-name list exactly as its source does, in every list
// form, and the same values under every name.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/error_serialization.h"
#include "common/foreign_error_test_support.h"

namespace {

using Common::Error;
using Common::ErrorNode;
using Common::Testing::ForeignNodeDescription;
using Common::Testing::IntegerParameter;
using Common::Testing::MakeForeignError;
using Common::Testing::NarrowParameter;
using Common::Testing::WideParameter;

constexpr uint32_t kCode = 0x017E0004;

// The forms a parameter-name list may take, with parameters of each type.
const ForeignNodeDescription kForms[] = {
    {"count,name,wide,",
     {IntegerParameter("count", 7), NarrowParameter("name", "a"),
      WideParameter("wide", u"w\u00E9")}},
    {"count,name,wide",
     {IntegerParameter("count", 7), NarrowParameter("name", "a"),
      WideParameter("wide", u"w\u00E9")}},
    {"count,", {IntegerParameter("count", -3)}},
    {"count", {IntegerParameter("count", -3)}},
    {"", {}},
    {nullptr, {}},
    {"$module", {NarrowParameter("$module", "another_host")}},
};

// Quotes a non-null list so that an empty list, shown as a pair of quotes, stays distinct from a
// null one, shown as (null).
std::string ListOf(const ErrorNode* node) {
  const char* names = node->ops->GetParameterNames(node);
  return names == nullptr ? std::string("(null)") : std::string("\"") + names + "\"";
}

// CopyError serializes the source and rebuilds it, handing each rebuilt node the list text its
// source node answers. The bytes hold only the separate names, so a trailing comma, or null as
// opposed to empty, can survive only through that second path.
TEST(ErrorCopyTest, ACopyAnswersItsSourcesListAndValuesInEveryForm) {
  for (const ForeignNodeDescription& form : kForms) {
    SCOPED_TRACE(form.names == nullptr ? "(null)" : form.names);
    const Error source = MakeForeignError(kCode, &form);

    const Error copy = Common::CopyError(source);

    // Must stop the test on failure: Success has code 0 and a null node, which the next lines
    // would dereference.
    ASSERT_EQ(copy.GetCode(), kCode);
    EXPECT_NE(copy.GetNode()->ops, source.GetNode()->ops) << "a deep copy has nodes of its own";
    EXPECT_EQ(ListOf(copy.GetNode()), ListOf(source.GetNode()));
    for (const auto& parameter : form.parameters) {
      const ErrorNode* node = copy.GetNode();
      const char* name = parameter.name.c_str();
      // Each name is asked for under all three types. A record of another type counts as not
      // found, so in the first form "count" gives 7 as an integer and null as narrow or wide text.
      EXPECT_EQ(node->ops->GetIntegerParameter(node, name),
                parameter.narrow || parameter.wide ? 0 : parameter.integer);
      const char* narrow = node->ops->GetNarrowParameter(node, name);
      EXPECT_EQ(narrow == nullptr ? std::string("(none)") : std::string(narrow),
                parameter.narrow.value_or("(none)"));
      const char16_t* wide = node->ops->GetWideParameter(node, name);
      EXPECT_EQ(wide == nullptr ? std::u16string(u"(none)") : std::u16string(wide),
                parameter.wide.value_or(u"(none)"));
    }
  }
}

TEST(ErrorCopyTest, ACopyOfACopyKeepsTheListAndSerializesTheSame) {
  const Error source = MakeForeignError(kCode, &kForms[0]);

  const Error copy = Common::CopyError(source);
  const Error copyOfCopy = Common::CopyError(copy);

  // The comma after "wide" leaves an empty remainder that serialization skips, so both copies
  // write the same three parameters.
  EXPECT_EQ(ListOf(copyOfCopy.GetNode()), "\"count,name,wide,\"");
  const Common::SerializedError a = Common::SerializeError(copy);
  const Common::SerializedError b = Common::SerializeError(copyOfCopy);
  // The views take explicit sizes because the bytes contain zeros, which would end a C string
  // comparison early.
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(a.data.get()), a.size),
            std::string_view(reinterpret_cast<const char*>(b.data.get()), b.size));
}

TEST(ErrorCopyTest, RestoringBytesAloneJoinsTheNamesWithoutATrailingComma) {
  const Error source = MakeForeignError(kCode, &kForms[0]);
  const Common::SerializedError bytes = Common::SerializeError(source);

  const Error restored = Common::RestoreError(bytes.data.get(), bytes.size);

  // With no source chain to ask, the list is rebuilt from the three records, with commas only
  // between names.
  EXPECT_EQ(ListOf(restored.GetNode()), "\"count,name,wide\"");
}

TEST(ErrorCopyTest, EveryNodeOfAChainKeepsItsOwnList) {
  Error chain = MakeForeignError(kCode, &kForms[0]);
  Error middle(0x00F90005, "ours", Common::MakeLineTag("common/error_copy_test", "Test", 82));
  // Linked before `middle` joins `chain`: afterwards its node would be shared, and SetCause would
  // change a clone that `chain` does not hold.
  middle.SetCause(MakeForeignError(kCode + 1, &kForms[5]));
  chain.SetCause(middle);

  const Error copy = Common::CopyError(chain);

  const ErrorNode* node = copy.GetNode();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(ListOf(node), "\"count,name,wide,\"");
  ASSERT_NE(node->next, nullptr);
  EXPECT_EQ(ListOf(node->next), "\"$module\"");
  ASSERT_NE(node->next->next, nullptr);
  // Form 5 has a null list, so this holds only if source and copy advance node by node together.
  EXPECT_EQ(ListOf(node->next->next), "(null)");
  EXPECT_TRUE(Common::CopyError(Common::Success).IsSuccess());
}

}  // namespace
