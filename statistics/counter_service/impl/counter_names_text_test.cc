/*
 * Checks the exact text made for a table of name sets, covering quoting, set order, joining and
 * the escaping of names that cannot be stored.
 */
#include "statistics/counter_service/impl/counter_names_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CounterNamesTextTest, QuotesEachNameAndJoinsThemInSetOrder) {
  struct Case {
    const char* name;
    Statistics::CounterIdentifiers names;
    const char16_t* expected;
  };
  // The zero-byte name needs its explicit length of 3, since the bare literal would end after "a".
  // A backslash is doubled in a refused name, so a backslash before byte FE gives \\\xFE, while
  // the storable a\b keeps its single one.
  const Case cases[] = {
      {"no names", {}, u""},
      {"one name", {"a"}, u"\"a\""},
      {"given out of order", {"b", "a"}, u"\"a\", \"b\""},
      {"three names", {"c", "a", "b"}, u"\"a\", \"b\", \"c\""},
      {"empty name", {""}, u"\"\""},
      {"placeholder-like name", {"{0}"}, u"\"{0}\""},
      {"UTF-8 name", {"z\xC3\xA4hler"}, u"\"z\u00E4hler\""},
      {"byte order, not case order", {"b", "B"}, u"\"B\", \"b\""},
      {"a zero byte shown escaped", {std::string("a\0b", 3)}, u"\"a\\x00b\""},
      {"ill-formed bytes shown escaped", {"\xFF", "\xC0\x80"}, u"\"\\xC0\\x80\", \"\\xFF\""},
      {"an encoded surrogate shown escaped", {"s\xED\xA0\x80"}, u"\"s\\xED\\xA0\\x80\""},
      {"a backslash in a refused name", {"\\\xFE"}, u"\"\\\\\\xFE\""},
      {"a backslash in a storable name", {"a\\b"}, u"\"a\\b\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Statistics::MakeCounterNamesText(c.names), c.expected);
  }
}

}  // namespace
