// HostServices::CopyOwned: a deep copy of a unit that depends on nothing of
// the module that made the source.
//
//   Por::UnitPtr stored = HostServices::CopyOwned(object, PorHost::GetHostUnitFactory());
//
// Like PorHost::CopyUnit, but what the copy keeps is the host's own:
// property and trait names are copied into owned storage even when the
// source's names refer to literals, and errors are rebuilt as host nodes
// (codes, messages and line numbers copied; the file and function names of
// their line tags dropped, since they point into the module that made them).
// The copy therefore stays valid after the source's module is unloaded; a
// registry that keeps units beyond the add-on's lifetime stores such copies.
//
// The source is read through the unit interfaces only. Throws what the
// factory throws. Thread safety: reads `source`, which nobody may change
// during the call.
#ifndef HOST_SERVICES_OWNED_COPY_H_
#define HOST_SERVICES_OWNED_COPY_H_

#include "common/error.h"
#include "common/por/property_name.h"
#include "common/por/unit.h"
#include "common/por/unit_factory.h"
#include "common/por/unit_fwd.h"

namespace HostServices {

Por::UnitPtr CopyOwned(const Por::View::Unit& source, Por::Construction::UnitFactory& factory);

// A name with the text of `name` in its own storage.
Por::PropertyName OwnedName(const Por::PropertyName& name);

// The error chain of `error` rebuilt from host nodes, as described above.
Common::Error OwnedError(const Common::Error& error);

}  // namespace HostServices

#endif  // HOST_SERVICES_OWNED_COPY_H_
