// LikeMatch with arbitrary text and wildcard. The first byte chooses where
// the rest splits into text and wildcard; both are read as little-endian
// UTF-16 code units (a last odd byte is one unit on its own). Each view
// points into a heap block of exactly its size, so that a read past either
// end is caught. The answer must agree with a plain dynamic-programming
// match, and the search must stay within its (text + 1) x (wildcard + 1)
// step bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "common/por/like_match.h"

namespace {

std::vector<char16_t> DecodeUnits(const uint8_t* data, size_t size) {
  std::vector<char16_t> units;
  for (size_t i = 0; i < size; i += 2) {
    const uint16_t low = data[i];
    const uint16_t high = i + 1 < size ? data[i + 1] : 0;
    units.push_back(static_cast<char16_t>(low | high << 8));
  }
  return units;
}

// Exactly `units.size()` code units on the heap.
std::unique_ptr<char16_t[]> ExactCopy(const std::vector<char16_t>& units) {
  std::unique_ptr<char16_t[]> copy(new char16_t[units.size()]);
  for (size_t i = 0; i < units.size(); ++i) copy[i] = units[i];
  return copy;
}

// matched[t][w]: the first t units of the text against the first w of the
// wildcard; an empty wildcard matches everything.
bool ReferenceMatch(std::u16string_view text, std::u16string_view wildcard) {
  if (wildcard.empty()) return true;
  const size_t columns = wildcard.size() + 1;
  std::vector<bool> matched((text.size() + 1) * columns, false);
  matched[0] = true;
  for (size_t w = 1; w <= wildcard.size(); ++w)
    matched[w] = matched[w - 1] && wildcard[w - 1] == u'%';
  for (size_t t = 1; t <= text.size(); ++t) {
    for (size_t w = 1; w <= wildcard.size(); ++w) {
      const char16_t unit = wildcard[w - 1];
      if (unit == u'%') {
        matched[t * columns + w] = matched[t * columns + w - 1] || matched[(t - 1) * columns + w];
      } else if (unit == u'_' || unit == text[t - 1]) {
        matched[t * columns + w] = matched[(t - 1) * columns + w - 1];
      }
    }
  }
  return matched[text.size() * columns + wildcard.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t rest = size - 1;
  const size_t split = rest == 0 ? 0 : data[0] % (rest + 1);
  const std::vector<char16_t> textUnits = DecodeUnits(data + 1, split);
  const std::vector<char16_t> wildcardUnits = DecodeUnits(data + 1 + split, rest - split);
  const std::unique_ptr<char16_t[]> textBlock = ExactCopy(textUnits);
  const std::unique_ptr<char16_t[]> wildcardBlock = ExactCopy(wildcardUnits);
  const std::u16string_view text(textBlock.get(), textUnits.size());
  const std::u16string_view wildcard(wildcardBlock.get(), wildcardUnits.size());

  size_t steps = 0;
  const bool matched = Por::Util::Detail::LikeMatchCountingSteps(text, wildcard, steps);
  if (matched != Por::Util::LikeMatch(text, wildcard)) std::abort();
  if (matched != ReferenceMatch(text, wildcard)) std::abort();
  if (steps > (text.size() + 1) * (wildcard.size() + 1)) std::abort();
  return 0;
}
