/*
 * Checks both conversion directions against tables of byte and unit sequences, then the limits on
 * input: the count, the first zero and empty text. Malformed UTF-8 must still give output, with
 * only the result flag telling it apart, while encoding reports success even for lone surrogates.
 * The round-trip test joins the two directions.
 */
#include "common/utf.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Common::String;

struct DecodeCase {
  const char* name;
  std::string bytes;
  String expected;
  bool wellFormed;
};

TEST(Utf8ToUtf16Test, DecodesWellFormedAndMalformedSequences) {
  // Overlong example: C1 81 gives (1 << 6) | 1 = 0x41, stored as A, but 0x41 is below 0x80, the
  // least value for two bytes, so the flag is false. F4 90 80 80 gives 0x110000, above the limit:
  // the lead becomes one U+FFFD and the decoder moves on one byte, so the three continuations, now
  // stray, add one each.
  const DecodeCase cases[] = {
      {"ASCII", "abc", u"abc", true},
      {"two bytes", "\xC3\xA9", u"\u00E9", true},
      {"overlong two bytes are stored", "\xC1\x81", u"A", false},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC", true},
      {"overlong three bytes are stored", "\xE0\x81\x81", u"A", false},
      {"encoded surrogate is stored", "\xED\xA0\x80", u"\xD800", false},
      {"four bytes give a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600", true},
      {"overlong four bytes are stored", "\xF0\x80\x81\x81", u"A", false},
      {"largest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF", true},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},
      {"lone continuation", "\x80", u"\uFFFD", false},
      {"unknown lead byte", "\xF8\x41", u"\uFFFDA", false},
      {"lead byte 0xFF", "\xFF", u"\uFFFD", false},
      {"missing continuation",
       "\xC3"
       "A",
       u"\uFFFDA", false},
      {"truncated at the end", "a\xE2\x82", u"a\uFFFD\uFFFD", false},
      {"wrong second continuation",
       "\xE2\x82"
       "A",
       u"\uFFFD\uFFFDA", false},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    String out;
    size_t consumed = 0;

    const bool wellFormed = Common::Utf8ToUtf16(c.bytes.data(), c.bytes.size(), out, &consumed);

    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(wellFormed, c.wellFormed);
    // Holds for malformed rows too, since each bad byte is stepped over and no row contains a zero
    // byte.
    EXPECT_EQ(consumed, c.bytes.size());
  }
}

TEST(Utf8ToUtf16Test, StopsAtTheCountWithoutReadingFurther) {
  // No terminating zero follows, so only the count bounds the read.
  const char bytes[] = {'\xC3', '\xA9'};
  String out;
  size_t consumed = 0;

  const bool wellFormed = Common::Utf8ToUtf16(bytes, 1, out, &consumed);

  EXPECT_EQ(out, u"\uFFFD") << "the continuation lies outside the count";
  EXPECT_FALSE(wellFormed);
  EXPECT_EQ(consumed, 1u);
}

TEST(Utf8ToUtf16Test, StopsAtTheFirstZeroAndAppends) {
  String out = u"x";
  size_t consumed = 0;

  Common::Utf8ToUtf16("ab\0cd", 5, out, &consumed);
  // The literal's terminating zero is not a continuation byte, so the lead becomes U+FFFD and
  // decoding then stops at that zero. consumed is not passed and keeps the 2 from the first call.
  Common::Utf8ToUtf16("\xC3", Common::kUntilZero, out);

  EXPECT_EQ(out, u"xab\uFFFD");
  EXPECT_EQ(consumed, 2u);
}

TEST(Utf16ToUtf8Test, EncodesEveryFormAndLoneSurrogates) {
  const struct {
    const char* name;
    String units;
    std::string expected;
  } cases[] = {
      {"ASCII", u"abc", "abc"},
      {"two bytes", u"\u00E9", "\xC3\xA9"},
      {"three bytes", u"\u20AC", "\xE2\x82\xAC"},
      {"surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"lone high surrogate", String(1, char16_t{0xD800}) + u"a",
       "\xED\xA0\x80"
       "a"},
      {"lone low surrogate", String(1, char16_t{0xDC00}), "\xED\xB0\x80"},
      {"high surrogate at the end", String(1, char16_t{0xDBFF}), "\xED\xAF\xBF"},
      {"reversed pair", String{char16_t{0xDC00}, char16_t{0xD800}}, "\xED\xB0\x80\xED\xA0\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    size_t consumed = 0;

    EXPECT_TRUE(Common::Utf16ToUtf8(c.units.data(), c.units.size(), out, &consumed));

    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(consumed, c.units.size());
  }
}

TEST(Utf16ToUtf8Test, HighSurrogateAtTheCountIsNotPairedWithTheUnitBeyond) {
  // Two units, D83D DE00. With a count of 1 the high one is encoded alone in three bytes: ED, A0,
  // then 0x80 | 0x3D = BD.
  const String units = u"\U0001F600";
  std::string out;

  Common::Utf16ToUtf8(units.data(), 1, out);

  EXPECT_EQ(out, "\xED\xA0\xBD");
}

TEST(Utf16ToUtf8Test, StopsAtTheFirstZero) {
  const char16_t units[] = u"ab\0cd";
  std::string out;
  size_t consumed = 0;

  Common::Utf16ToUtf8(units, Common::kUntilZero, out, &consumed);

  EXPECT_EQ(out, "ab");
  EXPECT_EQ(consumed, 2u);
}

TEST(UtfTest, LoneSurrogatesSurviveARoundTrip) {
  // The lone units are placed so that no high surrogate comes right before a lone low one; such a
  // pair would be encoded as one four-byte code point instead.
  const String text = String(u"a") + char16_t{0xDC01} + u"\U0001F600" + char16_t{0xD801};

  EXPECT_EQ(Common::FromUtf8(Common::ToUtf8(text)), text);
}

TEST(UtfTest, EmptyInputsGiveEmptyTexts) {
  String out;
  // Starts at 7 so that the 0 below shows it was written even though nothing was read. The null
  // pointer is allowed because the length is tested before any byte is touched.
  size_t consumed = 7;

  EXPECT_TRUE(Common::Utf8ToUtf16(nullptr, 0, out, &consumed));
  EXPECT_EQ(consumed, 0u);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(Common::FromUtf8(""), u"");
  EXPECT_EQ(Common::ToUtf8(u""), "");
}

}  // namespace
