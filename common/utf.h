// UTF-8 and UTF-16 conversion.
//
// Names, line tags and type keys are narrow UTF-8; unit strings and messages
// are UTF-16 (Common::String). These functions convert between the two.
//
// Buffer conventions: input is a pointer and a length in code units (bytes
// for UTF-8, 16-bit units for UTF-16), or kUntilZero to read up to the
// terminating zero. Either way conversion stops at the first zero unit, which
// is not converted and not counted as consumed. Output is appended to `out`;
// nothing in `out` is replaced.
//
//   Common::String text;
//   bool wellFormed = Common::Utf8ToUtf16(name, Common::kUntilZero, text);
//   std::string back = Common::ToUtf8(text);
//
// Malformed UTF-8 never fails the conversion: each byte that does not start a
// complete sequence becomes U+FFFD, and the result is reported as not
// well-formed. Overlong forms and encoded surrogates are decoded to the unit
// they denote (so a lone surrogate survives a round trip), but are also
// reported as not well-formed.
//
// UTF-16 to UTF-8 never fails either: a lone surrogate (a high surrogate not
// followed by a low one, or a low surrogate on its own) is written in the
// three-byte form of its value, which the decoder above turns back into the
// same unit.
//
// All functions work on the caller's data only and are thread-safe.
#ifndef COMMON_UTF_H_
#define COMMON_UTF_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/string.h"

namespace Common {

// A length meaning "up to the terminating zero".
inline constexpr size_t kUntilZero = SIZE_MAX;

// Decodes UTF-8 from `text` (at most `length` bytes, stopping at a zero byte)
// and appends the UTF-16 units to `out`. Returns whether the input was
// well-formed UTF-8. Sets `*consumed` (when not null) to the number of bytes
// read, the terminating zero excluded. `text` may be null only when `length`
// is 0.
//
// Decoding: a byte below 0x80 is one unit. A lead byte 110xxxxx, 1110xxxx or
// 11110xxx followed by one, two or three continuation bytes (10xxxxxx), all
// within `length`, is one code point: below 0x10000 one unit, up to 0x10FFFF
// a surrogate pair. Anything else (a stray continuation byte, a lead byte
// 0xF8-0xFF, a missing continuation, a value above 0x10FFFF) appends U+FFFD
// and moves on by one byte.
bool Utf8ToUtf16(const char* text, size_t length, String& out, size_t* consumed = nullptr);

// Encodes UTF-16 from `text` (at most `length` units, stopping at a zero unit)
// as UTF-8 and appends it to `out`. Always returns true. Sets `*consumed`
// (when not null) to the number of units read, the terminating zero excluded.
// `text` may be null only when `length` is 0.
bool Utf16ToUtf8(const char16_t* text, size_t length, std::string& out, size_t* consumed = nullptr);

// Returns the UTF-16 form of `text`, up to its first zero byte if it has one.
String FromUtf8(std::string_view text);

// Returns the UTF-8 form of `text`, up to its first zero unit if it has one.
std::string ToUtf8(std::u16string_view text);

}  // namespace Common

#endif  // COMMON_UTF_H_
