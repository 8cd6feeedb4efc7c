/*
 * Merges counter calls into one Change per name and turns the result into patch entries. Add and
 * Set first call Reserve, which does all the allocating, then change entries through At, which
 * needs the name to be reserved already; a call is counted only once it is fully merged.
 */
#include "statistics/counter_service/impl/pending_counter_changes.h"

#include <limits>

namespace Statistics {

namespace {

constexpr uint64_t kTop = std::numeric_limits<uint64_t>::max();

// Compares with the room left before adding, so the sum cannot wrap: with value kTop - 2 and
// amount 5, 5 > 2 gives kTop.
uint64_t AddStoppingAtTop(uint64_t value, uint64_t amount) noexcept {
  return amount > kTop - value ? kTop : value + amount;
}

uint64_t TakeStoppingAtZero(uint64_t value, uint64_t amount) noexcept {
  return amount > value ? 0 : value - amount;
}

uint64_t Magnitude(int64_t delta) noexcept {
  return delta > 0 ? static_cast<uint64_t>(delta) : 0 - static_cast<uint64_t>(delta);
}

}  // namespace

void PendingCounterChanges::Reserve(const CounterIdentifiers& names) {
  for (const std::string& name : names) {
    if (changes.find(name) == changes.end()) changes.emplace(name, Change{});
  }
}

PendingCounterChanges::Change& PendingCounterChanges::At(const std::string& name) noexcept {
  return changes.find(name)->second;
}

void PendingCounterChanges::Add(const CounterIdentifiers& names, int64_t delta) {
  Reserve(names);
  const uint64_t amount = Magnitude(delta);
  for (const std::string& name : names) {
    Change& change = At(name);
    if (change.isSet) {
      // Applied at once, since stopping depends on the order: from 7, -10 then +4 ends at 4, not
      // 1.
      change.value = delta > 0 ? AddStoppingAtTop(change.value, amount)
                               : TakeStoppingAtZero(change.value, amount);
    } else {
      change.sum += delta;
    }
  }
  ++calls;
}

void PendingCounterChanges::Set(const CounterIdentifiers& names, uint64_t value) {
  Reserve(names);
  for (const std::string& name : names) {
    At(name) = Change{true, value, 0};
  }
  ++calls;
}

void PendingCounterChanges::Entries(std::vector<CounterEntry>& entries) const {
  for (const auto& [name, change] : changes) {
    if (change.isSet) {
      entries.push_back({name, CounterEntryKind::kSet, change.value});
    } else if (change.sum != 0) {
      // Compared in 128 bits before narrowing: three adds of 2^63 - 1 sum above kTop and become
      // kTop.
      const Sum amount = change.sum > 0 ? change.sum : -change.sum;
      entries.push_back(
          {name, change.sum > 0 ? CounterEntryKind::kIncrement : CounterEntryKind::kDecrement,
           amount > Sum{kTop} ? kTop : static_cast<uint64_t>(amount)});
    }
  }
}

CounterIdentifiers PendingCounterChanges::Names() const {
  CounterIdentifiers names;
  for (const auto& entry : changes) names.insert(names.end(), entry.first);
  return names;
}

void PendingCounterChanges::Clear() noexcept {
  // Both go together, as Empty looks only at the call count.
  changes.clear();
  calls = 0;
}

}  // namespace Statistics
