// Filling arguments into message templates, and decimal numbers.
//
// Localized message templates mark their arguments with numbered
// placeholders: "{0}" is replaced by the first argument, "{1}" by the second.
//
//   Common::String text = Common::SubstituteArguments(
//       u"The member {0} holds a {1}.", {u"Values", Common::FormatDecimal(7)});
//   // text == u"The member Values holds a 7."
//
// Substitution never fails: a malformed placeholder ("{x}", "{}", "{1" at the
// end) is left as it stands, and the first placeholder whose number has no
// argument stops the substitution, so it and everything after it are kept
// unchanged. Inserted arguments are never scanned again, so an argument that
// itself contains "{0}" is inserted literally.
//
// All functions work on the caller's data only and are thread-safe.
#ifndef COMMON_TEXT_FORMAT_H_
#define COMMON_TEXT_FORMAT_H_

#include <cstdint>
#include <vector>

#include "common/string.h"

namespace Common {

// Returns `text` with each placeholder "{N}" (N a decimal number below
// arguments.size()) replaced by arguments[N], scanning from the start; see
// the file comment for the placeholders that stay. Of a long run of digits
// only the first 63 are read; a number too large for 64 bits counts as out
// of range. Throws std::bad_alloc when memory runs out.
String SubstituteArguments(const String& text, const std::vector<String>& arguments);

// Returns `value` in decimal, as "%llu" writes it ("0", "18446744073709551615").
String FormatDecimal(uint64_t value);

}  // namespace Common

#endif  // COMMON_TEXT_FORMAT_H_
