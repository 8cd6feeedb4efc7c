// LikeMatch over long texts with wildcards full of "%".
//
// A naive recursive wildcard match tries every split for every "%" and is
// exponential in their number; LikeMatch widens only the last "%" and so
// stays within (text length + 1) x (wildcard length + 1) steps. Each
// benchmark reports, beside the time, the steps counted by
// Detail::LikeMatchCountingSteps for its input, the bound `cells` and their
// ratio `steps_per_cell` (at most 1), for text lengths from 1,000 to
// 1,000,000 code units:
//
//   BM_LikeMatch_PercentPairs    "%a" x 50 then "%b" against "aaa...a": the
//                                classic exponential case; linear here
//   BM_LikeMatch_LongTail        "%" then 62 "a" then "b" against
//                                "aaa...a": every widening rescans the tail,
//                                the true (n x m) worst case
//   BM_LikeMatch_ManyStars       "%ab%ab...%abc" (100 "%") against
//                                "abab...ab": many "%", never matches
//   BM_LikeMatch_Matching        "%a_%b%...%z" against a text that matches
//                                at its end
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include "common/por/like_match.h"

namespace {

void Run(benchmark::State& state, const std::u16string& text, const std::u16string& wildcard,
         bool expected) {
  size_t steps = 0;
  if (Por::Util::Detail::LikeMatchCountingSteps(text, wildcard, steps) != expected) {
    state.SkipWithError("unexpected answer");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(Por::Util::LikeMatch(text, wildcard));
  const double cells =
      static_cast<double>(text.size() + 1) * static_cast<double>(wildcard.size() + 1);
  state.counters["steps"] = static_cast<double>(steps);
  state.counters["cells"] = cells;
  state.counters["steps_per_cell"] = static_cast<double>(steps) / cells;
  state.counters["text"] = static_cast<double>(text.size());
  state.counters["wildcard"] = static_cast<double>(wildcard.size());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(steps));
}

void BM_LikeMatch_PercentPairs(benchmark::State& state) {
  const std::u16string text(static_cast<size_t>(state.range(0)), u'a');
  std::u16string wildcard;
  for (int i = 0; i < 50; ++i) wildcard += u"%a";
  wildcard += u"%b";
  Run(state, text, wildcard, false);
}
BENCHMARK(BM_LikeMatch_PercentPairs)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMicrosecond);

void BM_LikeMatch_LongTail(benchmark::State& state) {
  const std::u16string text(static_cast<size_t>(state.range(0)), u'a');
  const std::u16string wildcard = u"%" + std::u16string(62, u'a') + u"b";
  Run(state, text, wildcard, false);
}
BENCHMARK(BM_LikeMatch_LongTail)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMicrosecond);

void BM_LikeMatch_ManyStars(benchmark::State& state) {
  std::u16string text;
  while (text.size() < static_cast<size_t>(state.range(0))) text += u"ab";
  std::u16string wildcard;
  for (int i = 0; i < 100; ++i) wildcard += u"%ab";
  wildcard += u"c";
  Run(state, text, wildcard, false);
}
BENCHMARK(BM_LikeMatch_ManyStars)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMicrosecond);

void BM_LikeMatch_Matching(benchmark::State& state) {
  std::u16string text;
  while (text.size() < static_cast<size_t>(state.range(0))) text += u"xyzabc";
  text += u"abcdefghijklmnopqrstuvwxyz";
  std::u16string wildcard = u"%a_";
  for (char16_t letter = u'd'; letter <= u'z'; ++letter) {
    wildcard += u'%';
    wildcard += letter;
  }
  Run(state, text, wildcard, true);
}
BENCHMARK(BM_LikeMatch_Matching)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
