// The host's view of the counters objects that the counter service keeps:
// their key, and the counters of a stored object (the unsigned 64-bit
// properties of its "Values" composite, by name).
//
//   Por::UnitPtr key = HostServices::MakeCountersKey(machine, PorHost::GetHostUnitFactory());
//   store.Read(*key, [&](const Por::View::Unit& object) {
//     std::map<std::string, uint64_t> counters = HostServices::ReadCounterValues(object);
//   });
//
// Properties of "Values" that are not unsigned 64-bit units are left out
// (and counted in `*others` when it is given). An object without "Values"
// has no counters.
#ifndef HOST_SERVICES_COUNTER_VALUES_H_
#define HOST_SERVICES_COUNTER_VALUES_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "common/guid.h"
#include "common/por/property_name.h"
#include "common/por/unit.h"
#include "common/por/unit_factory.h"
#include "common/por/unit_fwd.h"

namespace HostServices {

// The key under which the counter service keeps the counters of `machine`:
// the GUID with the nil traits "PrimaryKey" and "Statistics::Counters".
Por::UnitPtr MakeCountersKey(const Common::Guid& machine, Por::Construction::UnitFactory& factory);

std::map<std::string, uint64_t> ReadCounterValues(const Por::View::Unit& object,
                                                  size_t* others = nullptr);

// The counter `name` of `object`, or nothing when it has no unsigned 64-bit
// counter of that name. Allocates nothing.
std::optional<uint64_t> ReadCounter(const Por::View::Unit& object, const Por::PropertyName& name);

}  // namespace HostServices

#endif  // HOST_SERVICES_COUNTER_VALUES_H_
