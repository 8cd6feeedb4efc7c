// Assignment: writing the value of a read-only unit into a unit of the same
// shape that already lives in a tree, in place.
//
// The target's structure is authoritative. Assignment never changes a value's
// type, never adds a property to a target composite and never touches the
// target's traits; whatever does not fit is refused with an error, and the
// whole source is checked against the target before anything changes:
//
//   nil            nothing to do
//   scalars        the target takes the source's value
//   blob, guid,    the target takes a copy of the source's value
//   string, error
//   array          the target's elements are replaced by fresh copies of the
//                  source's elements, made with the given factory; arrays
//                  are untyped, so the elements may be of any type
//   composite      each source property is assigned, recursively, to the
//                  target property of the same name; target properties the
//                  source lacks stay as they are
//
// There is no conversion: a byte target refuses an sdword source, a double
// target an integer one, a nil target anything but nil. Every source unit on
// the way (the top one and those of same-named properties) may carry only
// traits the matching target unit has too (AreTraitsIncluded, equality.h);
// a target with more traits is accepted.
//
//   // target {a: 1, b: "x"}, source {a: 2}  ->  target {a: 2, b: "x"}
//   Por::Util::AssignUnit(target, source, factory);
//
// Refusals throw Por::ModuleError with a localized message and a line tag of
// common/por/assign:
//
//   0x00FA0010  "Process" / 94     a source property the target lacks
//   0x00FA0011  "Apply" / 178      target and source of different value types
//   0x00FA0012  "EnsureUnitsCanBeAssigned" / 152
//                                  a source trait the target unit lacks
//
// A refusal leaves the target unchanged. The whole source is read (values
// taken, complex ones copied, array elements deep-copied) before the first
// write, so the target becomes what the source was when the call began,
// also when the source lives inside the target or holds it. Failures of
// the factory or the holders (memory) pass through: one while the source
// is read leaves the target unchanged; only a holder failing to take a
// value or an element afterwards leaves it partly assigned.
//
// Cost: the check visits every source unit once, plus the trait searches;
// the assignment visits them again, records the values (copying complex
// ones once more) and deep-copies array elements. The walk
// keeps its own stack on the heap, so composites nested to any depth are
// assigned without deep recursion (value_tree.h). Units are reached through
// their interfaces only, so target and source may come from any factory.
//
// Thread safety: no locks. The target's tree needs exclusive access; the
// source must not change during the call. Source and target may be the same
// unit, and the source may even live inside the target.
#ifndef COMMON_POR_ASSIGN_H_
#define COMMON_POR_ASSIGN_H_

#include "common/por/unit_fwd.h"

namespace Por::Util {

// Writes `source`'s value into `target` as described above; new array
// elements are made with `factory`. Throws Por::ModuleError 0x00FA0010,
// 0x00FA0011 or 0x00FA0012 without changing `target` when the source does
// not fit.
void AssignUnit(Construction::Unit& target, const View::Unit& source,
                Construction::UnitFactory& factory);

// Does nothing when every trait of `source` has an equal trait of the same
// name in `target` (AreTraitsIncluded); otherwise throws Por::ModuleError
// 0x00FA0012 ("EnsureUnitsCanBeAssigned" / 152) naming the first missing
// trait.
void EnsureUnitsCanBeAssigned(const View::Unit& source, const View::Unit& target);

}  // namespace Por::Util

#endif  // COMMON_POR_ASSIGN_H_
