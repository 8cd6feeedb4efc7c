/*
 * Checks LikeMatch in three ways: against a table of hand-written answers, against a plain
 * recursive matcher on small random inputs, and on one long input where only the answer and the
 * step count are checked. The last two go through LikeMatchCountingSteps, so the answer and the
 * cost come from the same run.
 */
#include "common/por/like_match.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/utf.h"

namespace {

using Por::Util::LikeMatch;

struct LikeCase {
  std::u16string text;
  std::u16string wildcard;
  bool matches;
};

TEST(LikeMatchTest, WildcardsCoverTheWholeText) {
  // The rows with a zero unit pass the length 3 explicitly, since a string built from the bare
  // literal would end at the zero.
  const std::vector<LikeCase> cases = {
      {u"abc", u"a%c", true},
      {u"ac", u"a%c", true},
      {u"ab", u"a%c", false},
      {u"abcc", u"a%c", true},
      {u"aba", u"%a", true},
      {u"abab", u"%a", false},
      {u"a", u"_", true},
      {u"", u"_", false},
      {u"ab", u"_", false},
      {u"\U0001F600", u"_", false},  // a surrogate pair is two code units
      {u"\U0001F600", u"__", true},
      {u"", u"", true},
      {u"anything", u"", true},
      {u"", u"%", true},
      {u"", u"%%", true},
      {u"", u"a", false},
      {u"x", u"%", true},
      {u"abc", u"abc", true},
      {u"abc", u"ab", false},
      {u"ab", u"abc", false},
      {u"Abc", u"abc", false},  // case-sensitive
      {u"abc", u"%b%", true},
      {u"abc", u"%d%", false},
      {u"a%c", u"a\\%c", false},  // no escape character
      {u"a\\xc", u"a\\%c", true},
      {u"100%", u"100%", true},
      {u"100", u"100%", true},
      {u"a_c", u"a_c", true},
      {u"mississippi", u"m%iss%ppi", true},
      {u"mississippi", u"m%iss%ppx", false},
      {u"mississippi", u"%s%s%s%s%", true},
      {u"mississippi", u"%s%s%s%s%s%", false},
      {u"aaaaaaaaab", u"%a%a%a%a%b", true},
      {u"aaaaaaaaaa", u"%a%a%a%a%b", false},
      {u"xay", u"%a_", true},
      {std::u16string(u"a\0b", 3), u"a_b", true},  // zero units are ordinary units
      {std::u16string(u"a\0b", 3), u"a", false},
  };
  for (const LikeCase& row : cases) {
    SCOPED_TRACE(Common::ToUtf8(row.text) + " like " + Common::ToUtf8(row.wildcard));
    EXPECT_EQ(LikeMatch(row.text, row.wildcard), row.matches);
  }
}

// The obvious recursive definition, exponential in the number of "%", to
// check the backtracking search against on small inputs.
bool ReferenceMatch(std::u16string_view text, std::u16string_view wildcard) {
  // Here an empty wildcard covers only empty text, which the recursion needs to reject leftovers;
  // LikeMatch accepts any text for it.
  if (wildcard.empty()) return text.empty();
  if (wildcard[0] == u'%') {
    // For "aba" like "%a", skips 0 and 1 leave text over after the "a", and skip 2 leaves just
    // "a", which matches. The last skip leaves empty text, so a trailing "%" can take everything.
    for (size_t skip = 0; skip <= text.size(); ++skip) {
      if (ReferenceMatch(text.substr(skip), wildcard.substr(1))) return true;
    }
    return false;
  }
  // Tested after "%", which may still match empty text.
  if (text.empty()) return false;
  if (wildcard[0] != u'_' && wildcard[0] != text[0]) return false;
  return ReferenceMatch(text.substr(1), wildcard.substr(1));
}

TEST(LikeMatchTest, AgreesWithTheRecursiveDefinitionAndStaysWithinTheStepBound) {
  std::mt19937 random(20240611);
  const char16_t alphabet[] = {u'a', u'b', u'%', u'_'};
  for (int round = 0; round < 20000; ++round) {
    std::u16string text;
    std::u16string wildcard;
    const size_t textSize = random() % 9;
    // At least one unit, because the two matchers differ on an empty wildcard.
    const size_t wildcardSize = 1 + random() % 7;
    for (size_t i = 0; i < textSize; ++i) text.push_back(alphabet[random() % 2]);
    for (size_t i = 0; i < wildcardSize; ++i) wildcard.push_back(alphabet[random() % 4]);
    SCOPED_TRACE(Common::ToUtf8(text) + " like " + Common::ToUtf8(wildcard));
    size_t steps = 0;
    // ASSERT ends the test at the first disagreement; the fixed seed makes it repeatable.
    ASSERT_EQ(Por::Util::Detail::LikeMatchCountingSteps(text, wildcard, steps),
              ReferenceMatch(text, wildcard));
    ASSERT_LE(steps, (text.size() + 1) * (wildcard.size() + 1));
  }
}

TEST(LikeMatchTest, ManyPercentSignsOverALongTextStayWithinTheStepBound) {
  // The classic worst case of naive backtracking: "%a%a...%a%b" against a
  // long run of "a".
  const std::u16string text(20000, u'a');
  std::u16string wildcard;
  for (int i = 0; i < 50; ++i) wildcard += u"%a";
  wildcard += u"%b";
  size_t steps = 0;
  // The first 50 "%a" pairs take 100 steps, then the last "%" widens one unit per step to the end:
  // 20052 steps against a bound of 2060103.
  EXPECT_FALSE(Por::Util::Detail::LikeMatchCountingSteps(text, wildcard, steps));
  EXPECT_LE(steps, (text.size() + 1) * (wildcard.size() + 1));
}

}  // namespace
