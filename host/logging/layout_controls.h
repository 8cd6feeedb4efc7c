// The characters a host's text output shows escaped although they are valid
// text: each one changes how a line displays without being seen itself.
//
//   if (LoggingControl::IsLayoutControl(codePoint)) out += "\\u{...}";
//
// They are the C1 controls (U+0080 to U+009F), which terminals may obey;
// the line and paragraph separators (U+2028, U+2029), which end a line;
// the bidirectional format characters (the marks U+200E, U+200F, U+061C,
// the embeddings and overrides U+202A to U+202E, the isolates U+2066 to
// U+2069), which reorder what follows them, so that a name can seem to say
// something else; and the invisible format characters (soft hyphen U+00AD,
// Mongolian vowel separator U+180E, zero-width space, non-joiner and
// joiner U+200B to U+200D, word joiner and the invisible operators U+2060
// to U+2064, the deprecated format characters U+206A to U+206F, the byte
// order mark U+FEFF, the interlinear annotation controls U+FFF9 to U+FFFB
// and the tag characters U+E0000 to U+E007F), which make two different
// names look the same. C0 controls and DEL are the callers' own business
// (they have shorter escapes for some of them).
#ifndef HOST_LOGGING_LAYOUT_CONTROLS_H_
#define HOST_LOGGING_LAYOUT_CONTROLS_H_

#include <cstdint>

namespace LoggingControl {

constexpr bool IsLayoutControl(uint32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0xAD || c == 0x61C || c == 0x180E ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF ||
         (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE0000 && c <= 0xE007F);
}

}  // namespace LoggingControl

#endif  // HOST_LOGGING_LAYOUT_CONTROLS_H_
