// Errors and messages from the text bundle.
#include "common/localized_error.h"

#include "common/text_bundle.h"
#include "common/text_format.h"

namespace Common {

String FormatLocalizedMessage(uint32_t messageId, const std::vector<String>& arguments) {
  const char16_t* localized = Common::GetLocalizedText(messageId);
  if (localized != nullptr) return SubstituteArguments(String(localized), arguments);
  // No text to localize with: keep the identifier and the arguments, so that
  // a trace still tells what happened.
  // Appended rather than `u"#" + FormatDecimal(...)`: that inserts at the
  // front of the temporary, which g++ 12 at -O3 misreads as an overlapping
  // copy (-Wrestrict).
  String text = u"#";
  text += FormatDecimal(messageId);
  if (arguments.empty()) return text;
  text += u" (";
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i != 0) text += u", ";
    text += arguments[i];
  }
  text += u")";
  return text;
}

Error MakeLocalizedError(uint32_t code, uint32_t messageId, const LineTag& tag) {
  // The bundle text is referenced by the node, not copied; null gives an
  // error without message.
  return Error(code, Common::GetLocalizedText(messageId), tag);
}

Error MakeLocalizedError(uint32_t code, uint32_t messageId, const std::vector<String>& arguments,
                         const LineTag& tag) {
  if (code == kSuccessCode) return Error();
  return Error(code, FormatLocalizedMessage(messageId, arguments), tag);
}

}  // namespace Common
