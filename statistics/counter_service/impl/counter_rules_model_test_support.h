// A model of how the registry applies counter calls, for checking merged
// change sets (pending_counter_changes.h) in tests and the fuzz target.
//
//   std::vector<Statistics::Testing::ModelCall> calls = {{"c", Add(5)}, {"c", SetTo(3)}};
//   std::string wrong = Statistics::Testing::CheckMerge(calls, {0, 7, kTop});
//   EXPECT_EQ(wrong, "");
//
// The registry's rules for one counter: an increment adds and stops at the
// largest value, a decrement takes away and stops at 0, a set replaces.
// CheckMerge merges the calls, applies the entries of the merged patch to
// each starting value given and compares, counter by counter, with the
// calls applied one by one:
//   - with a set among a counter's calls: exactly what the calls leave;
//   - otherwise exactly that whenever the calls in call order stop at 0 or
//     the largest value nowhere on the way, and, while the increments and
//     the decrements after the last set add up to at most 2^64 + 1, what
//     they leave with every increment applied before every decrement or the
//     other way round.
// It returns an empty text, or what differs.
#ifndef STATISTICS_COUNTER_SERVICE_IMPL_COUNTER_RULES_MODEL_TEST_SUPPORT_H_
#define STATISTICS_COUNTER_SERVICE_IMPL_COUNTER_RULES_MODEL_TEST_SUPPORT_H_

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "statistics/counter_service/impl/counters_patch.h"
#include "statistics/counter_service/impl/pending_counter_changes.h"

namespace Statistics::Testing {

inline constexpr uint64_t kTop = std::numeric_limits<uint64_t>::max();

// One counter call: a delta (not 0) or, with `isSet`, a value.
struct ModelChange {
  bool isSet = false;
  uint64_t value = 0;
  int64_t delta = 0;
};
inline ModelChange Add(int64_t delta) { return {false, 0, delta}; }
inline ModelChange SetTo(uint64_t value) { return {true, value, 0}; }

struct ModelCall {
  CounterIdentifiers names;
  ModelChange change;
};

// A counter after one delta, by the registry's rules; `stopped` is raised
// when the delta met 0 or the largest value.
inline uint64_t ApplyDelta(uint64_t value, int64_t delta, bool* stopped = nullptr) {
  const uint64_t amount =
      delta > 0 ? static_cast<uint64_t>(delta) : 0 - static_cast<uint64_t>(delta);
  const bool up = delta > 0;
  const bool stops = up ? amount > kTop - value : amount > value;
  if (stops && stopped != nullptr) *stopped = true;
  if (stops) return up ? kTop : 0;
  return up ? value + amount : value - amount;
}

inline uint64_t ApplyAmount(uint64_t value, bool up, uint64_t amount) {
  if (up) return amount > kTop - value ? kTop : value + amount;
  return amount > value ? 0 : value - amount;
}

inline uint64_t ApplyEntry(uint64_t value, const CounterEntry& entry) {
  if (entry.kind == CounterEntryKind::kSet) return entry.amount;
  return ApplyAmount(value, entry.kind == CounterEntryKind::kIncrement, entry.amount);
}

// The value of a counter that starts at `value` after `changes` (its own
// calls, in call order), and the same with the increments (after the last
// set) applied before the decrements and the other way round.
struct ModelOutcome {
  uint64_t inOrder = 0;
  bool stopped = false;  // a delta met 0 or the largest value, in call order
  bool hasSet = false;
  bool withinGroupedOrders = true;  // increments and decrements add up to at most 2^64 + 1
  uint64_t upsFirst = 0;
  uint64_t downsFirst = 0;
};

inline ModelOutcome ApplyInModel(uint64_t value, const std::vector<ModelChange>& changes) {
  ModelOutcome outcome;
  outcome.inOrder = value;
  __extension__ typedef unsigned __int128 Wide;
  uint64_t base = value;
  Wide ups = 0;
  Wide downs = 0;
  for (const ModelChange& change : changes) {
    if (change.isSet) {
      outcome.inOrder = change.value;
      outcome.hasSet = true;
      base = change.value;
      ups = downs = 0;
      continue;
    }
    outcome.inOrder = ApplyDelta(outcome.inOrder, change.delta, &outcome.stopped);
    const uint64_t amount = change.delta > 0 ? static_cast<uint64_t>(change.delta)
                                             : 0 - static_cast<uint64_t>(change.delta);
    (change.delta > 0 ? ups : downs) += amount;
  }
  outcome.withinGroupedOrders = ups == 0 || downs == 0 || ups + downs <= Wide{kTop} + 2;
  // Applying more than the largest value at once has the effect of that.
  const uint64_t up = ups > Wide{kTop} ? kTop : static_cast<uint64_t>(ups);
  const uint64_t down = downs > Wide{kTop} ? kTop : static_cast<uint64_t>(downs);
  outcome.upsFirst = ApplyAmount(ApplyAmount(base, true, up), false, down);
  outcome.downsFirst = ApplyAmount(ApplyAmount(base, false, down), true, up);
  return outcome;
}

// Merges `calls` into a change set, as the host object does.
inline PendingCounterChanges Merge(const std::vector<ModelCall>& calls) {
  PendingCounterChanges pending;
  for (const ModelCall& call : calls) {
    if (call.change.isSet) {
      pending.Set(call.names, call.change.value);
    } else {
      pending.Add(call.names, call.change.delta);
    }
  }
  return pending;
}

inline std::string CheckMerge(const std::vector<ModelCall>& calls,
                              const std::vector<uint64_t>& starts) {
  const PendingCounterChanges pending = Merge(calls);
  if (pending.Calls() != calls.size()) return "the merged calls are not counted";
  std::vector<CounterEntry> entries;
  pending.Entries(entries);
  std::map<std::string, std::vector<ModelChange>> byCounter;
  for (const ModelCall& call : calls) {
    for (const std::string& name : call.names) byCounter[name].push_back(call.change);
  }
  std::map<std::string, const CounterEntry*> byName;
  for (const CounterEntry& entry : entries) {
    if (!byName.emplace(std::string(entry.name), &entry).second) {
      return "two entries for " + std::string(entry.name);
    }
    if (byCounter.count(std::string(entry.name)) == 0) {
      return "an entry for " + std::string(entry.name) + ", which no call changes";
    }
    if (entry.kind != CounterEntryKind::kSet && entry.amount == 0) return "an entry of 0";
  }
  for (const auto& [name, changes] : byCounter) {
    const auto entry = byName.find(name);
    for (const uint64_t start : starts) {
      const ModelOutcome model = ApplyInModel(start, changes);
      const uint64_t merged = entry == byName.end() ? start : ApplyEntry(start, *entry->second);
      const std::string where = name + " from " + std::to_string(start) + ": ";
      if ((model.hasSet || !model.stopped) && merged != model.inOrder) {
        return where + std::to_string(merged) + " merged, " + std::to_string(model.inOrder) +
               " in call order";
      }
      if (!model.hasSet && model.withinGroupedOrders && merged != model.upsFirst &&
          merged != model.downsFirst) {
        return where + std::to_string(merged) + " merged, neither " +
               std::to_string(model.upsFirst) + " nor " + std::to_string(model.downsFirst);
      }
    }
  }
  return "";
}

}  // namespace Statistics::Testing

#endif  // STATISTICS_COUNTER_SERVICE_IMPL_COUNTER_RULES_MODEL_TEST_SUPPORT_H_
