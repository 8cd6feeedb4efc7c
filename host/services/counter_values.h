// Reading the counters of a stored counters object: the unsigned 64-bit
// properties of its "Values" composite, by name.
//
//   std::map<std::string, uint64_t> counters = HostServices::ReadCounterValues(object);
//
// Properties of "Values" that are not unsigned 64-bit units are left out
// (and counted in `*others` when it is given). An object without "Values"
// has no counters.
#ifndef HOST_SERVICES_COUNTER_VALUES_H_
#define HOST_SERVICES_COUNTER_VALUES_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "common/por/unit.h"

namespace HostServices {

std::map<std::string, uint64_t> ReadCounterValues(const Por::View::Unit& object, size_t* others = nullptr);

}  // namespace HostServices

#endif  // HOST_SERVICES_COUNTER_VALUES_H_
