/*
 * Turns each member-access problem into a thrown Common::Error. Two of the three operations build
 * a localized error here from the member's name, converted from UTF-8; the type mismatch is built
 * by a helper and only thrown here. None of them keeps state, so one shared object is enough.
 */
#include "common/por/error_handler.h"

#include <string>
#include <vector>

#include "catalogue/message_ids.h"
#include "common/line_tag.h"
#include "common/localized_error.h"
#include "common/por/types_mismatch.h"
#include "common/utf.h"

namespace Por {
namespace {

// The member-access failures carry the line tags of the object wrappers that
// report them; hosts and stored errors recognise them by these tags.
constexpr char kFile[] = "common/por/plain_object";
constexpr Common::LineTag kPropertyNotFoundTag = Common::MakeLineTag(kFile, "PropertyNotFound", 52);
constexpr Common::LineTag kPropertyProcessingErrorTag =
    Common::MakeLineTag(kFile, "PropertyProcessingError", 62);

constexpr uint32_t kPropertyNotFoundCode = 0x00FA000D;
constexpr uint32_t kPropertyProcessingErrorCode = 0x00FA0001;

// constinit makes the compiler reject any initialisation at run time, so the object is usable even
// from constructors of other static objects.
constinit ThrowingErrorHandler throwingErrorHandler;

}  // namespace

void ThrowingErrorHandler::PropertyNotFound(const PropertyName& name) {
  throw Common::MakeLocalizedError(kPropertyNotFoundCode, Catalogue::kMemberNotFound,
                                   {Common::FromUtf8(name.GetText())}, kPropertyNotFoundTag);
}

void ThrowingErrorHandler::PropertyTypeMismatch(const PropertyName& name, ValueTypeIndex expected,
                                                ValueTypeIndex found) {
  throw Util::Detail::MakePropertyTypeMismatchError(name, expected, found);
}

void ThrowingErrorHandler::PropertyProcessingError(const PropertyName& name,
                                                   const Common::Error& cause) {
  Common::Error error =
      Common::MakeLocalizedError(kPropertyProcessingErrorCode, Catalogue::kMemberProcessingFailed,
                                 {Common::FromUtf8(name.GetText())}, kPropertyProcessingErrorTag);
  // Attached before the throw, so that a catcher sees 0x00FA0001 on top and the original failure
  // one level below.
  error.SetCause(cause);
  throw error;
}

ErrorHandler& GetThrowingErrorHandler() { return throwingErrorHandler; }

}  // namespace Por
