/*
 * Calls each operation of the throwing handler and inspects the error that CatchError hands back:
 * its code, line tag, message and, in two of the tests, its cause. Expected messages are formatted
 * from the same catalogue entries, so the tests do not depend on the catalogue's wording.
 */
#include "common/por/error_handler.h"

#include <gtest/gtest.h>

#include "catalogue/message_ids.h"
#include "common/localized_error.h"
#include "common/por/algorithm_test_support.h"

namespace {

using namespace Por::Testing;

TEST(ThrowingErrorHandlerTest, PropertyNotFoundThrowsWithTheName) {
  Caught caught = CatchError([] { Por::GetThrowingErrorHandler().PropertyNotFound("Key"); });
  ASSERT_TRUE(caught.thrown);
  EXPECT_FALSE(caught.moduleError);
  EXPECT_EQ(caught.error.GetCode(), 0x00FA000Du);
  EXPECT_TRUE(HasTag(caught.error, "common/por/plain_object", "PropertyNotFound", 52));
  EXPECT_EQ(caught.error.GetMessage(),
            Common::FormatLocalizedMessage(Catalogue::kMemberNotFound, {u"Key"}));
  // A missing member is a failure of its own, with nothing beneath it.
  EXPECT_TRUE(caught.error.GetCause().IsSuccess());
}

TEST(ThrowingErrorHandlerTest, PropertyTypeMismatchThrowsTheMemberTypeMismatch) {
  Caught caught = CatchError([] {
    // The bytes C3 A4 are UTF-8 for U+00E4, so the message check below also covers the conversion
    // of the name. The indexes must reach the message as "qword" and then "string", the expected
    // type before the found one.
    Por::GetThrowingErrorHandler().PropertyTypeMismatch(
        Por::PropertyName(std::string_view("Wert\xC3\xA4")), Por::kQWordIndex, Por::kStringIndex);
  });
  ASSERT_TRUE(caught.thrown);
  EXPECT_EQ(caught.error.GetCode(), 0x00FA000Au);
  EXPECT_TRUE(
      HasTag(caught.error, "common/por/types_mismatch", "MakePropertyTypeMismatchError", 69));
  EXPECT_EQ(caught.error.GetMessage(),
            Common::FormatLocalizedMessage(Catalogue::kMemberTypeMismatch,
                                           {u"Wert\u00E4", u"qword", u"string"}));
}

TEST(ThrowingErrorHandlerTest, PropertyProcessingErrorKeepsTheCause) {
  const Common::Error cause(
      0x00FA000F, Common::MakeLineTag("common/por/array_value_holder", "CheckOutOfRange", 53));
  Caught caught = CatchError(
      [&] { Por::GetThrowingErrorHandler().PropertyProcessingError("Operations", cause); });
  ASSERT_TRUE(caught.thrown);
  EXPECT_FALSE(caught.moduleError);
  EXPECT_EQ(caught.error.GetCode(), 0x00FA0001u);
  EXPECT_TRUE(HasTag(caught.error, "common/por/plain_object", "PropertyProcessingError", 62));
  EXPECT_EQ(caught.error.GetMessage(),
            Common::FormatLocalizedMessage(Catalogue::kMemberProcessingFailed, {u"Operations"}));
  // Node addresses are compared because a copy with the same code would pass a check of the code
  // alone.
  EXPECT_EQ(caught.error.GetCause().GetNode(), cause.GetNode())
      << "the cause is shared, not copied";
}

TEST(ThrowingErrorHandlerTest, IsOneProcessWideInstance) {
  EXPECT_EQ(&Por::GetThrowingErrorHandler(), &Por::GetThrowingErrorHandler());
  // The getter returns the base class, so the cast checks which handler stands behind it.
  EXPECT_NE(dynamic_cast<Por::ThrowingErrorHandler*>(&Por::GetThrowingErrorHandler()), nullptr);
}

}  // namespace
