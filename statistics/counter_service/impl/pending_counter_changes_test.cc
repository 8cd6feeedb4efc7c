/*
 * Merges sequences of counter calls into one pending patch and checks the patch in two independent
 * ways. A table of cases feeds each call list to Merge, renders the resulting entries as compact
 * text and compares that with the expected string. The same calls then go through CheckMerge,
 * which is given several starting values. A second test drives Add, Set and Clear directly and
 * looks at the bookkeeping around the entries.
 */
#include "statistics/counter_service/impl/pending_counter_changes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "statistics/counter_service/impl/counter_rules_model_test_support.h"

namespace {

using Statistics::CounterEntry;
using Statistics::CounterEntryKind;
using Statistics::PendingCounterChanges;
using Statistics::Testing::Add;
using Statistics::Testing::CheckMerge;
using Statistics::Testing::kTop;
using Statistics::Testing::ModelCall;
using Statistics::Testing::SetTo;

// The magnitudes of the two limits are 2^63 - 1 and 2^63, so one of each spans exactly 2^64 - 1.
// Two kMost give 2^64 - 2, still one short of the top, which is why the increment case needs a
// third.
constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
constexpr int64_t kLeast = std::numeric_limits<int64_t>::min();

// "a+2 b=8 c-1": each entry's name, then its kind (+, -, =) and amount.
std::string Text(const std::vector<CounterEntry>& entries) {
  std::string text;
  for (const CounterEntry& entry : entries) {
    // The space goes only between entries, so an empty list renders as "", the text expected when
    // deltas cancel.
    if (!text.empty()) text += ' ';
    text += std::string(entry.name);
    // The sign comes from the kind alone; the amount is printed as a plain magnitude.
    text += entry.kind == CounterEntryKind::kSet         ? '='
            : entry.kind == CounterEntryKind::kIncrement ? '+'
                                                         : '-';
    text += entry.amount == kTop ? "top" : std::to_string(entry.amount);
  }
  return text;
}

// Each case merges its calls; the entries of the patch are as written, and
// applying them agrees with the registry's rules applied call
// by call (counter_rules_model_test_support.h) from 0, 1, the middle, the
// top and the top less one.
TEST(PendingCounterChangesTest, MergedCallsMakeTheEntriesTheRegistryRulesAsk) {
  struct Case {
    const char* name;
    // Order matters: +5, -3, =10 ends as a set of 10, while =10, +5, -3 ends as a set of 12.
    std::vector<ModelCall> calls;
    const char* entries;
  };
  // After a set, the limits apply at each step and not to the sum: =2, -5, +1 goes 2, 0, 1,
  // whereas the net delta of -4 would end at 0.
  const Case cases[] = {
      {"deltas add up", {{{"c"}, Add(5)}, {{"c"}, Add(-3)}, {{"c"}, Add(1)}}, "c+3"},
      {"decrements add up", {{{"c"}, Add(-5)}, {{"c"}, Add(-3)}}, "c-8"},
      {"deltas that cancel give no entry", {{{"c"}, Add(4)}, {{"c"}, Add(-4)}}, ""},
      {"set then deltas", {{{"c"}, SetTo(10)}, {{"c"}, Add(5)}, {{"c"}, Add(-3)}}, "c=12"},
      {"deltas then set", {{{"c"}, Add(5)}, {{"c"}, Add(-3)}, {{"c"}, SetTo(10)}}, "c=10"},
      {"set then deltas stop at the top on the way",
       {{{"c"}, SetTo(kTop - 2)}, {{"c"}, Add(5)}, {{"c"}, Add(-1)}},
       "c=18446744073709551614"},
      {"set then deltas stop at 0 on the way",
       {{{"c"}, SetTo(2)}, {{"c"}, Add(-5)}, {{"c"}, Add(1)}},
       "c=1"},
      {"a set of the top, then an increment", {{{"c"}, SetTo(kTop)}, {{"c"}, Add(1)}}, "c=top"},
      {"increments beyond the top stop there",
       {{{"c"}, Add(kMost)}, {{"c"}, Add(kMost)}, {{"c"}, Add(kMost)}},
       "c+top"},
      {"decrements beyond 2^64 stop there",
       {{{"c"}, Add(kLeast)}, {{"c"}, Add(kLeast)}, {{"c"}, Add(kLeast)}},
       "c-top"},
      {"both signs up to 2^64 in all: one entry",
       {{{"c"}, Add(kMost)}, {{"c"}, Add(kLeast)}, {{"c"}, Add(1)}},
       ""},
      {"both signs beyond 2^64: their difference",
       {{{"c"}, Add(kMost)}, {{"c"}, Add(kLeast)}, {{"c"}, Add(2)}, {{"c"}, Add(-2)}},
       "c-1"},
      {"a set replaces large deltas of both signs",
       {{{"c"}, Add(kMost)},
        {{"c"}, Add(kLeast)},
        {{"c"}, Add(2)},
        {{"c"}, Add(-1)},
        {{"c"}, SetTo(4)}},
       "c=4"},
      {"several counters per call",
       {{{"a", "b"}, Add(1)}, {{"b"}, SetTo(7)}, {{"a", "b"}, Add(1)}, {{"d"}, Add(-2)}},
       "a+2 b=8 d-2"},
      {"an empty set changes nothing", {{{}, SetTo(3)}, {{"c"}, Add(1)}}, "c+1"},
  };
  for (const Case& c : cases) {
    // The expectations below do not stop the loop, so this names the case that failed.
    SCOPED_TRACE(c.name);
    const PendingCounterChanges pending = Statistics::Testing::Merge(c.calls);
    std::vector<CounterEntry> entries;
    pending.Entries(entries);
    EXPECT_EQ(Text(entries), c.entries);
    // An empty string means that no disagreement was found.
    EXPECT_EQ(CheckMerge(c.calls, {0, 1, 2, 100, kTop / 2, kTop - 1, kTop}), "");
  }
}

TEST(PendingCounterChangesTest, ClearLeavesAnEmptySetAndTheNamesAreTheChangedCounters) {
  PendingCounterChanges pending;
  EXPECT_TRUE(pending.Empty());
  pending.Add({"b", "a"}, 1);
  pending.Set({"c"}, 2);
  // Calls are counted, not counters: two calls touch three names here.
  EXPECT_EQ(pending.Calls(), 2u);
  EXPECT_EQ(pending.Names(), (Statistics::CounterIdentifiers{"a", "b", "c"}));
  pending.Clear();
  EXPECT_TRUE(pending.Empty());
  EXPECT_TRUE(pending.Names().empty());
}

}  // namespace
