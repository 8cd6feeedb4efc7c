// ReferenceHost::ReadableText: counter names and other bytes from callers,
// made safe to print on one line of a terminal.
//
//   std::printf("%s\n", ReferenceHost::ReadableText(name, 64).c_str());
//
// Printable ASCII and well-formed UTF-8 stay as they are; a backslash
// becomes "\\", tab, line feed and carriage return "\t", "\n", "\r", any
// other control character (C0, DEL) and every byte that is not part of
// well-formed UTF-8 (stray continuation bytes, overlong forms, surrogates,
// code points past U+10FFFF, cut sequences) "\xNN", and every character
// that changes how a line displays (the C1 controls, the line and paragraph
// separators, the bidirectional and zero-width format characters:
// host/logging/layout_controls.h) "\u{NNNN}". So the text never moves the
// cursor, never forges a line, never reorders what follows it, tells the
// bytes apart and shows two different names differently.
//
// With `maxBytes` above 0 the escaped text is cut, never inside a character
// or an escape, so that the result is at most `maxBytes` bytes including
// the note " ...[N bytes cut]", N counting the escaped bytes left out.
#ifndef HOST_REFERENCE_HOST_READABLE_TEXT_H_
#define HOST_REFERENCE_HOST_READABLE_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ReferenceHost {

std::string ReadableText(std::string_view bytes, size_t maxBytes = 0);

// The length (1 to 4) of the well-formed UTF-8 sequence that starts at
// `bytes[at]` (below bytes.size()), with its code point in `codePoint`; 0
// when the bytes there are not well-formed UTF-8 (a stray continuation byte,
// an overlong form, a surrogate, a code point past U+10FFFF, a cut sequence).
size_t Utf8SequenceLength(std::string_view bytes, size_t at, uint32_t& codePoint);

}  // namespace ReferenceHost

#endif  // HOST_REFERENCE_HOST_READABLE_TEXT_H_
