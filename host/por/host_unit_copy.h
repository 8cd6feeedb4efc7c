// PorHost::CopyUnit: the host's deep copy of a value-tree unit.
//
//   Por::UnitPtr copy = PorHost::CopyUnit(source, PorHost::GetHostUnitFactory());
//
// Builds, with `factory`, a new tree equal to `source`: the value, every
// trait (with a copy of its unit) and, for arrays and composites, every
// element and property, recursively. The source may come from any unit
// implementation and is read through the interfaces only. Errors are handed
// to the factory's CreateError, so the factory decides whether the copy
// shares the error's node chain.
//
// Cost: one unit per unit of the source; recursive in the depth of the tree.
// Throws what the factory throws (std::bad_alloc, Por::ModuleError).
// Thread safety: reads `source`, which nobody may change during the call.
#ifndef HOST_POR_HOST_UNIT_COPY_H_
#define HOST_POR_HOST_UNIT_COPY_H_

#include "common/por/unit.h"
#include "common/por/unit_factory.h"
#include "common/por/unit_fwd.h"

namespace PorHost {

Por::UnitPtr CopyUnit(const Por::View::Unit& source, Por::Construction::UnitFactory& factory);

}  // namespace PorHost

#endif  // HOST_POR_HOST_UNIT_COPY_H_
