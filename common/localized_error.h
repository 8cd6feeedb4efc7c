// Errors and messages whose text comes from the host's text bundle.
//
// A message identifier selects a UTF-16 template in the bundle of the host's
// current language (common/text_bundle.h). Errors made without arguments
// refer to the bundle text itself (no copy); errors with arguments carry the
// filled-in text inline.
//
//   throw Common::MakeLocalizedError(0x01BB0001, Catalogue::kUnknownComponentIdentifier,
//                                    {Common::FormatDecimal(id)}, kFreePluginTag);
//
// When no bundle is loaded the texts cannot be localized. An error without
// arguments then has no message; a formatted message becomes "#<identifier>"
// followed by " (" + the arguments joined with ", " + ")" when there are
// arguments, so that traces still show what went wrong.
//
// Thread safety: may be called from any thread (see the text bundle's rules
// on language changes).
#ifndef COMMON_LOCALIZED_ERROR_H_
#define COMMON_LOCALIZED_ERROR_H_

#include <cstdint>
#include <vector>

#include "common/error.h"
#include "common/line_tag.h"
#include "common/string.h"

namespace Common {

// Returns the template of `messageId` with `arguments` filled in
// (SubstituteArguments), or the "#<identifier> (arguments)" text described
// above when the bundle has no such text. Throws std::bad_alloc when memory
// runs out.
String FormatLocalizedMessage(uint32_t messageId, const std::vector<String>& arguments);

// Returns an error with `code` and `tag` whose message is the bundle text of
// `messageId`, referenced rather than copied; without a loaded bundle the
// error has no message. A code of 0 gives Success. Never throws.
Error MakeLocalizedError(uint32_t code, uint32_t messageId, const LineTag& tag);

// Returns an error with `code` and `tag` whose message is
// FormatLocalizedMessage(messageId, arguments), copied into the node. A code
// of 0 gives Success. Throws std::bad_alloc when memory for the text runs out
// (a node that cannot be allocated becomes the out-of-memory error instead).
Error MakeLocalizedError(uint32_t code, uint32_t messageId, const std::vector<String>& arguments,
                         const LineTag& tag);

}  // namespace Common

#endif  // COMMON_LOCALIZED_ERROR_H_
