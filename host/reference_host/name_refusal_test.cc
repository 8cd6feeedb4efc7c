/*
 * Runs WhyRefused over a table of accepted and refused names and compares the exact text, where an
 * empty `why` means the name is accepted.
 */
#include "host/reference_host/name_refusal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(NameRefusalTest, TellsTheRuleANameBreaks) {
  struct Case {
    const char* label;
    std::string name;
    std::string_view why;
  };
  // The zero-byte case passes its length, 3; built from the bare literal, the string would end at
  // "a" and be accepted.
  const Case cases[] = {
      {"plain", "bytes.sent", ""},
      {"UTF-8", "Z\xC3\xA4hler \xF0\x9F\x98\x80", ""},
      {"controls are stored as they are", "a\nb\x7F", ""},
      {"empty", "", "it is empty"},
      {"zero byte", std::string("a\0b", 3), "it holds a zero byte"},
      {"invalid byte", "bad\xFF", "it is not well-formed UTF-8"},
      {"cut sequence", "a\xE2\x82", "it is not well-formed UTF-8"},
      {"surrogate", "\xED\xA0\x80", "it is not well-formed UTF-8"},
      {"overlong", "\xC0\xAF", "it is not well-formed UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ReferenceHost::WhyRefused(c.name), c.why);
  }
}

}  // namespace
