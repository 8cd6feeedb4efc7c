// The patches of the counters object: one entry per counter name at the
// path Values/<name>, gathered in set order and finished as a packed diff.
//
//   Por::UnitPtr patch = Statistics::MakeIncrementPatch({"b", "a"}, 5, factory);
//   // {Values: {a: 5 [IncrementState = 5], b: 5 [IncrementState = 5]}} [PackedDiff]
//
// Entries:
//   set to v          unsigned 64-bit v, nil trait "StateDeclaration"
//   add d > 0         unsigned 64-bit d, trait "IncrementState" = d
//   add d < 0         unsigned 64-bit 0, trait "DecrementState" = -d
// No names give the empty diff: a nil unit with the nil trait "EmptyDiff".
// The tree is the one the diff builder (common/por/state_diff_builder.h)
// would record at Values/<name>, built straight: each unit made once and
// moved into its parent, no path parsed, nothing copied, and every name
// taken byte for byte (no path rule unescapes "&d;" or "&r;" in it).
//
// Units are made with `factory`. A name the counters object cannot hold as
// given (counter_name_rules.h: the empty name, a zero byte, UTF-8 that is
// not well-formed) is refused before anything is made: the first such name
// in set order throws 0x024F0007 (message 43196 naming it, escaped; line
// tag "CheckNames" of statistics/counter_service/impl/counters_patch).
// Otherwise what the factory throws passes through. Nothing is left
// half-built.
#ifndef STATISTICS_COUNTER_SERVICE_IMPL_COUNTERS_PATCH_H_
#define STATISTICS_COUNTER_SERVICE_IMPL_COUNTERS_PATCH_H_

#include <cstdint>
#include <span>
#include <string_view>

#include "common/por/unit.h"
#include "common/por/unit_factory.h"
#include "common/por/unit_fwd.h"
#include "statistics/counter_service/counter_service.h"

namespace Statistics {

// A counter name the counters object cannot hold as given.
inline constexpr uint32_t kCounterNameRefusedCode = 0x024F0007;

// One counter's entry of a patch made from entries.
enum class CounterEntryKind : uint8_t { kSet, kIncrement, kDecrement };
struct CounterEntry {
  std::string_view name;
  CounterEntryKind kind;
  uint64_t amount;  // the value set, or the amount added or taken (not 0)
};

// Throws the refusal of the first name of `names` the counters object
// cannot hold as given (the check the patch makers below make).
void CheckCounterNames(const CounterIdentifiers& names);

// The patch that adds `delta` (not 0) to each counter of `names`.
Por::UnitPtr MakeIncrementPatch(const CounterIdentifiers& names, int64_t delta,
                                Por::Construction::UnitFactory& factory);

// The names of the counters `patch` (made by one of these functions)
// changes, read back from its entries: the names it was made from. May
// throw std::bad_alloc.
CounterIdentifiers ReadPatchNames(const Por::View::Unit& patch);

// The patch that sets each counter of `names` to `value`.
Por::UnitPtr MakeSetPatch(const CounterIdentifiers& names, uint64_t value,
                          Por::Construction::UnitFactory& factory);

// The patch with one entry per element of `entries`, whose names are
// distinct, in name order and already checked (CheckCounterNames); the empty
// diff when there are none.
Por::UnitPtr MakeEntriesPatch(std::span<const CounterEntry> entries,
                              Por::Construction::UnitFactory& factory);

}  // namespace Statistics

#endif  // STATISTICS_COUNTER_SERVICE_IMPL_COUNTERS_PATCH_H_
