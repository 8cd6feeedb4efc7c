/*
 * Compares ReadableText with tables of inputs and expected texts, first without a bound to see how
 * each kind of byte is shown, then with bounds to see where the text is cut and that the result
 * keeps within them.
 */
#include "host/reference_host/readable_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ReferenceHost::ReadableText;

TEST(ReadableTextTest, ControlsAndMalformedBytesAreEscaped) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string shown;
  };
  // Inputs with a zero byte pass their length, since a string built from the literal alone would
  // end there. Some literals are split after a hex escape because a following b or c would be read
  // as another hex digit.
  const Case cases[] = {
      {"plain", "bytes.sent", "bytes.sent"},
      {"a forged line", "x\n  [ ok ] forged", "x\\n  [ ok ] forged"},
      {"tab, return, backslash", "a\tb\rc\\d", "a\\tb\\rc\\\\d"},
      {"other C0 and DEL", std::string("\x01\x1B[2J\x7F", 6), "\\x01\\x1B[2J\\x7F"},
      {"NUL", std::string("a\0b", 3), "a\\x00b"},
      {"UTF-8 kept", "Z\xC3\xA4hler \xE2\x82\xAC \xF0\x9F\x98\x80",
       "Z\xC3\xA4hler \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"C1 control", "a\xC2\x85z", "a\\u{0085}z"},
      {"line separator", "a\xE2\x80\xA8z", "a\\u{2028}z"},
      {"right-to-left override", "evil\xE2\x80\xAEtxt.exe", "evil\\u{202E}txt.exe"},
      {"isolate and mark", "\xE2\x81\xA6x\xE2\x80\x8F", "\\u{2066}x\\u{200F}"},
      {"zero-width space and joiner",
       "a\xE2\x80\x8B"
       "b\xE2\x80\x8D"
       "c",
       "a\\u{200B}b\\u{200D}c"},
      {"byte order mark", "\xEF\xBB\xBFname", "\\u{FEFF}name"},
      {"soft hyphen", "re\xC2\xADquests", "re\\u{00AD}quests"},
      {"tag character", "a\xF3\xA0\x81\x81", "a\\u{E0041}"},
      {"no-break space kept",
       "a\xC2\xA0"
       "b",
       "a\xC2\xA0"
       "b"},
      {"stray continuation", "a\x80z", "a\\x80z"},
      {"cut sequence at the end", "a\xE2\x82", "a\\xE2\\x82"},
      {"overlong", "\xC0\xAF", "\\xC0\\xAF"},
      {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"invalid lead", "\xFF", "\\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadableText(c.bytes), c.shown);
  }
}

TEST(ReadableTextTest, LongTextIsCutBetweenPiecesWithTheCountOfWhatWasCut) {
  struct Case {
    const char* name;
    std::string bytes;
    size_t maxBytes;
    std::string shown;
  };
  // The room kept for the note is 16 bytes plus the digits of the escaped length. For 100 line
  // feeds that length is 200, so 40 - 19 leaves 21 bytes: ten escapes of 2 bytes fit, and 180
  // bytes are cut. In the last case 28 - 18 leaves 10, and the three-byte character would end at
  // 12, so only the nine letters before it stay.
  const Case cases[] = {
      {"fits", "abc", 10, "abc"},
      {"no bound", std::string(1000, 'a'), 0, std::string(1000, 'a')},
      {"cut", std::string(100, 'a'), 40, std::string(21, 'a') + " ...[79 bytes cut]"},
      {"never inside an escape", std::string(100, '\n'), 40,
       "\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n ...[180 bytes cut]"},
      {"never inside a character", std::string(30, 'a').replace(9, 1, "\xE2\x82\xAC"), 28,
       "aaaaaaaaa ...[23 bytes cut]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string shown = ReadableText(c.bytes, c.maxBytes);
    EXPECT_EQ(shown, c.shown);
    // A bound of 0 means no limit, so there is no length to check.
    if (c.maxBytes != 0) {
      EXPECT_LE(shown.size(), c.maxBytes);
    }
  }
}

}  // namespace
