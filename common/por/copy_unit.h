// Deep copies of read-only units.
//
//   Por::UnitPtr copy = Por::Util::CopyUnit(source, factory);
//
// The copy holds the same value and an equal trait set (AreUnitsEqual with
// the source), keeps the order of array elements and of traits, and shares
// nothing with the source except error values, whose node chains the factory
// may share or copy as it likes. The source may come from any factory (the
// host's ones included); it is read only through its interfaces.
//
// Cost: one factory call per unit, property and trait of the tree. The
// first 64 levels are copied by recursion; deeper subtrees by a loop that
// keeps its own stack on the heap, so trees of any depth are copied with
// bounded stack (value_tree.h). Failures of the factory or of the new holders
// propagate, and whatever was built so far is destroyed. Pure apart from the
// factory; no locks.
#ifndef COMMON_POR_COPY_UNIT_H_
#define COMMON_POR_COPY_UNIT_H_

#include "common/por/unit_fwd.h"

namespace Por::Util {

// Returns a new unit made with `factory`: a deep copy of `source`'s value and
// traits. Never null for a conforming factory.
UnitPtr CopyUnit(const View::Unit& source, Construction::UnitFactory& factory);

}  // namespace Por::Util

#endif  // COMMON_POR_COPY_UNIT_H_
