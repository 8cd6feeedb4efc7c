// HostServices::HasTraits and HasTrait: whether a unit has any trait, or a
// trait of one name, asked through the Traits interface with a processor
// that stops at the first trait it is given.
//
//   if (!HostServices::HasTraits(unit)) ...  // a bare counter
//
// The add-on has a query of the same meaning (Por::Util::HasTraits); this is
// the host's own, since the host stand-ins share no code with the add-on:
// they reach its units through the contract interfaces only, as a host
// built elsewhere would. The host's libraries use this one copy.
//
// Thread safety: reads `unit`, which nobody may change during the call.
#ifndef HOST_SERVICES_TRAIT_QUERIES_H_
#define HOST_SERVICES_TRAIT_QUERIES_H_

#include "common/por/property_name.h"
#include "common/por/unit.h"

namespace HostServices {

// True when `unit` has at least one trait.
bool HasTraits(const Por::View::Unit& unit);

// True when `unit` has a trait named `name`.
bool HasTrait(const Por::View::Unit& unit, const Por::PropertyName& name);

}  // namespace HostServices

#endif  // HOST_SERVICES_TRAIT_QUERIES_H_
