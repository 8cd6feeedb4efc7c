#include "common/por/like_match.h"

namespace Por::Util {
namespace {

constexpr char16_t kAnyRun = u'%';
constexpr char16_t kAnyOne = u'_';

struct NoSteps {
  void Count() {}
};

struct CountedSteps {
  void Count() { ++steps; }
  size_t steps = 0;
};

// The single-star backtracking match. `star` is the position of the last "%"
// met and `resume` the text position it has absorbed up to: on a mismatch
// that "%" takes one more code unit and the match resumes just after it.
// Earlier "%" never need widening again, because whatever they would absorb
// the last one can absorb too; so every text position is tried against each
// wildcard position at most once per widening, which bounds the loop by
// (text length + 1) x (wildcard length + 1).
template <class Steps>
bool Match(std::u16string_view text, std::u16string_view wildcard, Steps& steps) {
  if (wildcard.empty()) return true;
  constexpr size_t kNoStar = std::u16string_view::npos;
  size_t t = 0;
  size_t w = 0;
  size_t star = kNoStar;
  size_t resume = 0;
  while (t < text.size()) {
    steps.Count();
    if (w < wildcard.size() && wildcard[w] == kAnyRun) {
      star = w++;
      resume = t;
    } else if (w < wildcard.size() && (wildcard[w] == kAnyOne || wildcard[w] == text[t])) {
      ++w;
      ++t;
    } else if (star != kNoStar) {
      w = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  // The text is used up: what is left of the wildcard must be "%" only.
  while (w < wildcard.size()) {
    steps.Count();
    if (wildcard[w] != kAnyRun) return false;
    ++w;
  }
  return true;
}

}  // namespace

bool LikeMatch(std::u16string_view text, std::u16string_view wildcard) {
  NoSteps steps;
  return Match(text, wildcard, steps);
}

namespace Detail {

bool LikeMatchCountingSteps(std::u16string_view text, std::u16string_view wildcard, size_t& steps) {
  CountedSteps counted;
  const bool matched = Match(text, wildcard, counted);
  steps = counted.steps;
  return matched;
}

}  // namespace Detail
}  // namespace Por::Util
