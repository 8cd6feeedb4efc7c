/*
 * Checks placeholder substitution and decimal formatting, mostly through tables of inputs and
 * expected texts. Each table row runs under its own trace label, so a failure names the row.
 */
#include "common/text_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Common::String;

TEST(SubstituteArgumentsTest, ReplacesPlaceholdersAndLeavesTheRest) {
  // Index 12 is the last of the thirteen, so reaching it takes both digits of the placeholder.
  const std::vector<String> thirteen = {u"a", u"b", u"c", u"d", u"e", u"f",     u"g",
                                        u"h", u"i", u"j", u"k", u"l", u"twelve"};
  // A malformed placeholder is skipped and scanning goes on: "{0 {0}" gives "{0 x". A well-formed
  // one without an argument ends the loop, so the "{0}" after the 20-digit number stays.
  const struct {
    const char* name;
    String text;
    std::vector<String> arguments;
    String expected;
  } cases[] = {
      {"no placeholder", u"plain", {u"x"}, u"plain"},
      {"one placeholder", u"a {0} b", {u"x"}, u"a x b"},
      {"missing argument stops everything after it", u"{0} {1} {0}", {u"x"}, u"x {1} {0}"},
      {"placeholders out of order", u"{1} then {0}", {u"zero", u"one"}, u"one then zero"},
      {"brace and letter", u"{a} {0}", {u"x"}, u"{a} x"},
      {"empty braces", u"{} {0}", {u"x"}, u"{} x"},
      {"two-digit placeholder", u"[{12}]", thirteen, u"[twelve]"},
      {"argument with a placeholder is literal", u"{0}{1}", {u"{1}", u"y"}, u"{1}y"},
      {"unclosed placeholder", u"{0 {0}", {u"x"}, u"{0 x"},
      {"digits at the end", u"{0} {1", {u"x", u"y"}, u"x {1"},
      {"brace at the end", u"{0} {", {u"x"}, u"x {"},
      {"leading zeros", u"{007}", std::vector<String>(8, u"z"), u"z"},
      {"number beyond 64 bits",
       u"{99999999999999999999} {0}",
       {u"x"},
       u"{99999999999999999999} {0}"},
      {"nested brace", u"{{0}}", {u"x"}, u"{x}"},
      {"empty argument", u"<{0}>", {u""}, u"<>"},
      {"no arguments", u"{0}", {}, u"{0}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Common::SubstituteArguments(c.text, c.arguments), c.expected);
  }
}

TEST(SubstituteArgumentsTest, ReadsAtMost63Digits) {
  // 70 digits: the first 63 are zeros, so the number read is 0.
  const String text = u"{" + String(63, u'0') + u"1234567}";

  // Had all 70 digits been read, the number would be 1234567, which has no argument, and the text
  // would stay unchanged.
  EXPECT_EQ(Common::SubstituteArguments(text, {u"x"}), u"x");
}

TEST(FormatDecimalTest, WritesAsPercentLluDoes) {
  // 0 must still give one digit, 91 is produced as 1 then 9 and reversed, and UINT64_MAX fills all
  // 20 places of the digit buffer.
  const struct {
    uint64_t value;
    String expected;
  } cases[] = {
      {0, u"0"}, {7, u"7"}, {10, u"10"}, {91, u"91"}, {UINT64_MAX, u"18446744073709551615"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Common::FormatDecimal(c.value), c.expected);
  }
}

}  // namespace
