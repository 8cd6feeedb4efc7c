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
// records at the paths of the path rules (common/por/path_utils.h). When
// every name is plain (non-empty ASCII without NUL) it is built straight:
// each unit made once and moved into its parent, no path parsed, nothing
// copied; otherwise the diff builder records it, so the path rules decide
// what other names become.
//
// Units are made with `factory`. A name the path rules refuse (the empty
// name) throws the path error, Por::ModuleError 0x00FA0001; otherwise what
// the factory and the diff builder throw passes through. Nothing is left
// half-built.
#ifndef STATISTICS_COUNTER_SERVICE_IMPL_COUNTERS_PATCH_H_
#define STATISTICS_COUNTER_SERVICE_IMPL_COUNTERS_PATCH_H_

#include <cstdint>

#include "common/por/unit_factory.h"
#include "common/por/unit_fwd.h"
#include "statistics/counter_service/impl/counter_service.h"

namespace Statistics {

// The patch that adds `delta` (not 0) to each counter of `names`.
Por::UnitPtr MakeIncrementPatch(const CounterIdentifiers& names, int64_t delta, Por::Construction::UnitFactory& factory);

// The patch that sets each counter of `names` to `value`.
Por::UnitPtr MakeSetPatch(const CounterIdentifiers& names, uint64_t value, Por::Construction::UnitFactory& factory);

}  // namespace Statistics

#endif  // STATISTICS_COUNTER_SERVICE_IMPL_COUNTERS_PATCH_H_
