// HostServices::ApplyPackedDiff: how the host's object registry applies a
// patch to a stored object.
//
//   Common::Error applied = HostServices::ApplyPackedDiff(*stored, patch, factory);
//
// A patch is a diff unit: either a nil unit with the trait "EmptyDiff" (no
// change), or a composite with the trait "PackedDiff" whose tree mirrors the
// stored object down to the entries that change it. Each entry is a unit
// carrying exactly one state trait:
//   "StateDeclaration"  the stored unit becomes a copy of the entry (its
//                       state trait left out)
//   "IncrementState"    the stored unsigned 64-bit counter grows by the
//                       trait's unit (an unsigned integer); it stops at the
//                       largest value instead of wrapping
//   "DecrementState"    the counter shrinks by the trait's unit and stops
//                       at 0
// A counter that is not stored yet starts at 0; missing composites on the
// way to an entry are created. Composites without a state trait are walked
// into; any other unit without a state trait is malformed.
//
// The whole patch is checked against the stored object before anything
// changes: a malformed patch (kMalformedPatchCode) or an entry that does not
// fit what is stored (kPatchMismatchCode, e.g. an increment of a string)
// leaves the object as it was. Only running out of memory while applying can
// leave part of a patch applied; the failure is then thrown as
// std::bad_alloc.
//
// Everything stored is made with `factory` and owns its names (owned_copy.h).
// The patch is read through the unit interfaces only, so units of any
// factory work. Thread safety: the caller serialises access to `stored`.
//
// ApplyPackedDiffToCells is the same write for a patch that changes only
// counters the object has already: increments and decrements of stored
// counters, and declarations of a bare counter over a bare stored counter.
// It leaves the units of `stored` as they are and changes the counters'
// cells (counter_cells.h), each with one atomic operation, so any number of
// writers may run it at once under a shared lock (the units of `stored`
// and the cells' index unchanged meanwhile). It returns false, having
// changed nothing, for every other patch (one that would create or replace
// units, a malformed one, one that does not fit): ApplyPackedDiff, under an
// exclusive lock, then decides. An empty diff needs no cell: it returns
// true at once.
#ifndef HOST_SERVICES_PACKED_DIFF_H_
#define HOST_SERVICES_PACKED_DIFF_H_

#include "common/error.h"
#include "common/por/unit.h"
#include "common/por/unit_factory.h"
#include "host/services/counter_cells.h"

namespace HostServices {

Common::Error ApplyPackedDiff(Por::Construction::Unit& stored, const Por::View::Unit& patch,
                              Por::Construction::UnitFactory& factory);

bool ApplyPackedDiffToCells(const Por::View::Unit& stored, const Por::View::Unit& patch,
                            const CounterCells& cells);

}  // namespace HostServices

#endif  // HOST_SERVICES_PACKED_DIFF_H_
