/*
 * Runs FormatLocalizedMessage and both MakeLocalizedError overloads with and without a text
 * bundle. The bundle in use is state outside the fixture, so it is withdrawn before and after each
 * test, and a test that needs texts calls LoadBundle first. Node sizes tell whether a message was
 * referenced or copied.
 */
#include "common/localized_error.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/text_bundle.h"
#include "common/text_bundle_test_support.h"
#include "host/text_bundle/text_bundle_control.h"

namespace {

using Common::Error;
using Common::String;

constexpr Common::LineTag kTag = Common::MakeLineTag("common/localized_error_test", "Test", 3);
constexpr uint32_t kPlainId = 8;
constexpr uint32_t kTemplateId = 12;
constexpr uint32_t kUnknownId = 400;

class LocalizedErrorTest : public testing::Test {
 protected:
  void SetUp() override { Offer(nullptr); }
  // Runs while bundle_ is still alive, so the block is withdrawn before its memory goes.
  void TearDown() override { Offer(nullptr); }

  static void Offer(const void* block) {
    TextBundleControl::OfferBlock(block);
    Common::OnLanguageChanged();
  }
  void LoadBundle() { Offer(bundle_.data()); }

  // Must outlive the errors made without arguments, since their nodes point into this block.
  const std::vector<uint32_t> bundle_ = Common::Testing::TextBundleBuilder()
                                            .Add(kPlainId, u"Nothing to fill in.")
                                            .Add(kTemplateId, u"The counters {0} and {1} failed.")
                                            .Build();
};

TEST_F(LocalizedErrorTest, FormatFillsTheBundleTemplate) {
  LoadBundle();

  EXPECT_EQ(Common::FormatLocalizedMessage(kTemplateId, {u"a", u"b"}),
            u"The counters a and b failed.");
  EXPECT_EQ(Common::FormatLocalizedMessage(kPlainId, {}), u"Nothing to fill in.");
}

TEST_F(LocalizedErrorTest, FormatWithoutTemplateKeepsIdentifierAndArguments) {
  const struct {
    const char* name;
    std::vector<String> arguments;
    String expected;
  } cases[] = {
      {"no arguments", {}, u"#12"},
      {"one argument", {u"a"}, u"#12 (a)"},
      {"two arguments", {u"a", u"b"}, u"#12 (a, b)"},
  };
  // No bundle is loaded here, so even kTemplateId, which bundle_ holds, takes the fallback form.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Common::FormatLocalizedMessage(kTemplateId, c.arguments), c.expected);
  }
}

TEST_F(LocalizedErrorTest, FormatOfAnIdentifierOutsideTheBundleKeepsTheIdentifier) {
  LoadBundle();

  // The loaded bundle holds only 8 and 12, so 400 falls back as if there were no bundle.
  EXPECT_EQ(Common::FormatLocalizedMessage(kUnknownId, {u"x"}), u"#400 (x)");
}

TEST_F(LocalizedErrorTest, ErrorWithoutArgumentsReferencesTheBundleText) {
  LoadBundle();

  const Error error = Common::MakeLocalizedError(0x024F0001, kPlainId, kTag);

  EXPECT_EQ(error.GetCode(), 0x024F0001u);
  // 80 bytes is the node with its message field and no inline text, which shows that the message
  // was not copied.
  EXPECT_EQ(error.GetNode()->size, 80u);
  EXPECT_EQ(error.GetMessage(), u"Nothing to fill in.");
  EXPECT_EQ(error.GetNode()->tag.line, 3u);
}

TEST_F(LocalizedErrorTest, ErrorWithoutArgumentsAndWithoutBundleHasNoMessage) {
  const Error error = Common::MakeLocalizedError(0x024F0001, kPlainId, kTag);

  EXPECT_TRUE(error.IsFailure());
  // The message field is there even when the text is null; GetMessage then gives an empty string.
  EXPECT_EQ(error.GetNode()->size, 80u);
  EXPECT_EQ(error.GetMessage(), u"");
}

TEST_F(LocalizedErrorTest, ErrorWithArgumentsCopiesTheFilledText) {
  LoadBundle();

  const Error error = Common::MakeLocalizedError(0x024F0003, kTemplateId, {u"a", u"b"}, kTag);

  const String expected = u"The counters a and b failed.";
  EXPECT_EQ(error.GetMessage(), expected);
  // The copy follows the node as UTF-16 with its terminating zero: 28 characters give 80 + 2 * 29
  // = 138 bytes.
  EXPECT_EQ(error.GetNode()->size, 80u + 2u * (expected.size() + 1));
}

TEST_F(LocalizedErrorTest, CodeZeroGivesSuccess) {
  LoadBundle();

  EXPECT_TRUE(Common::MakeLocalizedError(0, kPlainId, kTag).IsSuccess());
  // Success has no node at all; this overload returns before it formats the text.
  EXPECT_EQ(Common::MakeLocalizedError(0, kTemplateId, {u"a"}, kTag).GetNode(), nullptr);
}

TEST_F(LocalizedErrorTest, LanguageChangeChangesTheTexts) {
  const std::vector<uint32_t> german =
      Common::Testing::TextBundleBuilder().Add(kTemplateId, u"Die Zähler {0} und {1}.").Build();
  LoadBundle();
  // Made with arguments, so it owns its text and keeps the English wording after the switch below.
  const Error before = Common::MakeLocalizedError(1, kTemplateId, {u"a", u"b"}, kTag);

  Offer(german.data());
  const Error after = Common::MakeLocalizedError(1, kTemplateId, {u"a", u"b"}, kTag);

  EXPECT_EQ(before.GetMessage(), u"The counters a and b failed.");
  EXPECT_EQ(after.GetMessage(), u"Die Zähler a und b.");
}

}  // namespace
