// Statistics::PendingCounterChanges: counter calls merged into one change
// set, sent later as one patch instead of one patch per call.
//
//   Statistics::PendingCounterChanges pending;
//   pending.Add({"a", "b"}, 5);
//   pending.Set({"b"}, 7);
//   pending.Add({"b"}, -2);            // b: set to 5 (7 - 2)
//   std::vector<Statistics::CounterEntry> entries;
//   pending.Entries(entries);          // a +5, b = 5
//
// Each counter keeps one change, merged by the registry's rules for a patch
// entry (host/services/packed_diff.h): a counter grows by an increment and
// stops at the largest value, shrinks by a decrement and stops at 0, and a
// declaration sets it.
//   - A set replaces whatever is pending for the counter; deltas after it
//     are applied to its value one by one, stopping at 0 and the largest
//     value as the registry would: the entry is the set of the final value,
//     exactly what the calls in call order leave.
//   - Deltas without a set add up exactly (in 128 bits, which no count of
//     calls a process can make overflows). The entry is their sum, an
//     increment or a decrement (none when it is 0), whose amount stops at
//     the largest value: adding or taking more has the same effect. Applied
//     to any stored value it gives what the calls give in call order
//     whenever they reach neither 0 nor the largest value on the way.
//     Otherwise it gives what they give with all increments applied before
//     all decrements or the other way round, as long as the increments and
//     the decrements add up to at most 2^64 + 1 in all; beyond that (deltas
//     near the 64-bit limits of both signs) it is the sum, stopped at 0 or
//     the largest value.
// Memory grows with the number of distinct counters, not with the calls.
//
// Thread safety: none; the host object guards its pending set.
#ifndef STATISTICS_COUNTER_SERVICE_IMPL_PENDING_COUNTER_CHANGES_H_
#define STATISTICS_COUNTER_SERVICE_IMPL_PENDING_COUNTER_CHANGES_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "statistics/counter_service/counter_service.h"
#include "statistics/counter_service/impl/counters_patch.h"

namespace Statistics {

class PendingCounterChanges {
 public:
  PendingCounterChanges() = default;
  PendingCounterChanges(PendingCounterChanges&&) noexcept = default;
  PendingCounterChanges& operator=(PendingCounterChanges&&) noexcept = default;

  // Merges one IncrementCounters call (`delta` not 0) or one SetCounters
  // call. Either the whole call is merged or, when memory for a new counter
  // runs out (std::bad_alloc), nothing of it.
  void Add(const CounterIdentifiers& names, int64_t delta);
  void Set(const CounterIdentifiers& names, uint64_t value);

  bool Empty() const noexcept { return calls == 0; }
  // The calls merged since this set was made or emptied.
  uint64_t Calls() const noexcept { return calls; }
  // Appends the entries of the patch to `entries`, in name order; the names
  // refer to this set, which must outlive them. Changes that cancel out
  // give no entry. May throw std::bad_alloc.
  void Entries(std::vector<CounterEntry>& entries) const;

  // The names of the counters with a change pending. May throw
  // std::bad_alloc.
  CounterIdentifiers Names() const;

  void Clear() noexcept;

 private:
  __extension__ typedef __int128 Sum;

  struct Change {
    bool isSet = false;
    uint64_t value = 0;  // with isSet: the value the counter ends at
    Sum sum = 0;         // otherwise: the deltas added up
  };

  // Makes sure every name of `names` has an entry; may throw, leaving the
  // entries made (with no change, they give no entry).
  void Reserve(const CounterIdentifiers& names);
  Change& At(const std::string& name) noexcept;

  std::map<std::string, Change, std::less<>> changes;
  uint64_t calls = 0;
};

}  // namespace Statistics

#endif  // STATISTICS_COUNTER_SERVICE_IMPL_PENDING_COUNTER_CHANGES_H_
