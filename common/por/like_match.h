// LikeMatch: the wildcard match of the "Like" pattern operator.
//
// The wildcard is UTF-16, matched code unit by code unit, case-sensitive and
// without an escape character:
//
//   "%"    any run of code units, the empty run included
//   "_"    exactly one code unit
//   other  only itself
//
// The wildcard must cover the whole text, except that an empty wildcard
// matches every text (the empty text included): an empty "Like" operand
// places no condition.
//
//   Por::Util::LikeMatch(u"abc", u"a%c");   // true
//   Por::Util::LikeMatch(u"ab", u"a%c");    // false
//   Por::Util::LikeMatch(u"aba", u"%a");    // true
//
// Cost: single-star backtracking. Only the last "%" seen is ever widened, so
// the work is at most (text length + 1) x (wildcard length + 1) steps, never
// exponential, however many "%" the wildcard holds; no allocation. Pure and
// reentrant.
#ifndef COMMON_POR_LIKE_MATCH_H_
#define COMMON_POR_LIKE_MATCH_H_

#include <cstddef>
#include <string_view>

namespace Por::Util {

// True when `wildcard` covers `text` (above). Either view may be empty; they
// are read only within their sizes (zero units included, which are ordinary
// code units here).
bool LikeMatch(std::u16string_view text, std::u16string_view wildcard);

namespace Detail {

// LikeMatch that also reports how many steps it took: one step per
// comparison of a wildcard position with a text position, plus one per
// trailing wildcard unit checked at the end. For benchmarks and tests of the
// bound above.
bool LikeMatchCountingSteps(std::u16string_view text, std::u16string_view wildcard, size_t& steps);

}  // namespace Detail
}  // namespace Por::Util

#endif  // COMMON_POR_LIKE_MATCH_H_
