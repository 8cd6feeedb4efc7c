// Errors under the allocation-failure loop: making, cloning, chaining and
// formatting them, and looking up their texts, with and without a loaded
// text bundle. Every allocation
// of each operation is failed in turn; an error is then either complete or
// the out-of-memory error, a wrapping error keeps its own node without the
// cause, and formatting throws std::bad_alloc, as documented.
#include <gtest/gtest.h>

#include <vector>

#include "common/error.h"
#include "common/localized_error.h"
#include "common/text_bundle.h"
#include "common/text_bundle_test_support.h"
#include "common/text_format.h"
#include "host/text_bundle/text_bundle_control.h"
#include "tests/support/allocation_failure_loop_test_support.h"

namespace {

using Common::Error;
using Common::String;
using Testing::AllocationFailureLoop;
using Testing::Outcome;

constexpr Common::LineTag kTag = Common::MakeLineTag("common/error_allocation_test", "Test", 20);
constexpr uint32_t kCode = 0x024F0003;
constexpr uint32_t kCauseCode = 0x00F90005;
constexpr uint32_t kPlainId = 8;
constexpr uint32_t kTemplateId = 12;

// A complete error has `code`; the documented failure is the out-of-memory
// error. Anything else fails the test.
Outcome ErrorOutcome(const Error& error, uint32_t code) {
  if (error.GetCode() == code) return Outcome::kCompleted;
  EXPECT_EQ(error.GetCode(), Common::kOutOfMemoryCode)
      << "neither the error asked for nor out of memory";
  return Outcome::kFailedAsDocumented;
}

class ErrorAllocationTest : public testing::TestWithParam<bool> {
 protected:
  // With the parameter set, the tests run with a loaded bundle (localized
  // messages); otherwise with none.
  void SetUp() override {
    TextBundleControl::OfferBlock(GetParam() ? bundle_.data() : nullptr);
    Common::OnLanguageChanged();
  }
  void TearDown() override {
    TextBundleControl::OfferBlock(nullptr);
    Common::OnLanguageChanged();
  }
  std::string Name(const char* operation) const {
    return std::string(operation) + (GetParam() ? " (localized)" : " (no bundle)");
  }

  const std::vector<uint32_t> bundle_ = Common::Testing::TextBundleBuilder()
                                            .Add(kPlainId, u"Nothing to fill in.")
                                            .Add(kTemplateId, u"The counters {0} and {1} failed.")
                                            .Build();
};

TEST_P(ErrorAllocationTest, MakingErrorsOfEveryKind) {
  // The constructors never throw (they are noexcept); GetMessage, used to
  // check the result, throws std::bad_alloc.
  AllocationFailureLoop(Name("Error constructors")).BadAllocIsDocumented().Run([] {
    const Error plain(kCode, kTag);
    const Error narrow(kCode, "a narrow message copied inline", kTag);
    const Error wide(kCode, u"a UTF-16 message copied inline", kTag);
    Outcome outcome = Outcome::kCompleted;
    for (const Error* error : {&plain, &narrow, &wide}) {
      if (ErrorOutcome(*error, kCode) != Outcome::kCompleted)
        outcome = Outcome::kFailedAsDocumented;
    }
    if (narrow.GetCode() == kCode) {
      EXPECT_EQ(narrow.GetMessage(), u"a narrow message copied inline");
    }
    return outcome;
  });
}

TEST_P(ErrorAllocationTest, MakingLocalizedErrors) {
  const bool localized = GetParam();
  AllocationFailureLoop(Name("MakeLocalizedError"))
      .BadAllocIsDocumented()  // formatting the message with arguments throws
      .Run([localized] {
        const Error referenced = Common::MakeLocalizedError(kCode, kPlainId, kTag);
        const Error formatted = Common::MakeLocalizedError(kCode, kTemplateId, {u"a", u"b"}, kTag);
        const Outcome first = ErrorOutcome(referenced, kCode);
        const Outcome second = ErrorOutcome(formatted, kCode);
        if (second == Outcome::kCompleted) {
          EXPECT_EQ(formatted.GetMessage(),
                    localized ? u"The counters a and b failed." : u"#12 (a, b)");
        }
        return first == Outcome::kCompleted && second == Outcome::kCompleted
                   ? Outcome::kCompleted
                   : Outcome::kFailedAsDocumented;
      });
}

TEST_P(ErrorAllocationTest, FormattingMessages) {
  const bool localized = GetParam();
  AllocationFailureLoop(Name("FormatLocalizedMessage and GetMessage"))
      .BadAllocIsDocumented()
      .Run([localized] {
        const String text =
            Common::FormatLocalizedMessage(kTemplateId, {Common::FormatDecimal(7), u"b"});
        EXPECT_EQ(text, localized ? u"The counters 7 and b failed." : u"#12 (7, b)");
        const Error error(kCode, text, kTag);
        if (error.GetCode() != kCode) return Outcome::kFailedAsDocumented;
        EXPECT_EQ(error.GetMessage(), text);
        return Outcome::kCompleted;
      });
}

TEST_P(ErrorAllocationTest, CloningANode) {
  Error original;
  AllocationFailureLoop(Name("Clone"))
      .SetUp([&] { original = Error(kCode, u"inline text to copy", kTag); })
      .TearDown([&] { original = Error(); })
      .BadAllocIsDocumented()  // by GetMessage, used to check the copy
      .Run([&] {
        const Common::ErrorNode* node = original.GetNode();
        const Error copy = Error::Adopt(node->ops->Clone(node));
        if (copy.GetNode() == nullptr) return Outcome::kFailedAsDocumented;  // Clone answers null
        EXPECT_EQ(copy.GetMessage(), u"inline text to copy");
        return Outcome::kCompleted;
      });
}

TEST_P(ErrorAllocationTest, ChainingASharedAndAnUnsharedError) {
  Error shared;
  Error cause;
  AllocationFailureLoop(Name("SetCause"))
      .SetUp([&] {
        shared = Error(kCode, u"the wrapping error", kTag);
        cause = Error(kCauseCode, "the cause", kTag);
      })
      .TearDown([&] {
        shared = Error();
        cause = Error();
      })
      .Run([&] {
        // Unshared: linked in place, nothing to allocate.
        Error unshared(kCode, kTag);
        if (unshared.GetCode() != kCode) return ErrorOutcome(unshared, kCode);
        unshared.SetCause(cause);
        EXPECT_EQ(unshared.GetCause().GetCode(), kCauseCode);
        // Shared: cloned first; a failed clone leaves it without the cause.
        Error wrapping = shared;
        wrapping.SetCause(cause);
        EXPECT_EQ(wrapping.GetCode(), kCode);
        EXPECT_TRUE(shared.GetCause().IsSuccess()) << "the other holder of the node saw the change";
        if (wrapping.GetCause().IsSuccess()) {
          EXPECT_EQ(wrapping.GetNode(), shared.GetNode())
              << "a failed clone must leave the error unchanged";
          return Outcome::kFailedAsDocumented;
        }
        EXPECT_EQ(wrapping.GetCause().GetCode(), kCauseCode);
        return Outcome::kCompleted;
      });
}

TEST_P(ErrorAllocationTest, LookingUpTexts) {
  const bool localized = GetParam();
  AllocationFailureLoop(Name("GetLocalizedText and IsInLoadedBundle")).Run([localized] {
    const char16_t* text = Common::GetLocalizedText(kTemplateId);
    EXPECT_EQ(text != nullptr, localized);
    EXPECT_EQ(Common::IsInLoadedBundle(text), localized);
    EXPECT_EQ(Common::GetLocalizedText(400), nullptr) << "an identifier beyond the bundle";
    return Outcome::kCompleted;
  });
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutBundle, ErrorAllocationTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Localized") : std::string("NoBundle");
                         });

}  // namespace
