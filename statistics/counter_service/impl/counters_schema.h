// The counters object of a machine, as the counter service keeps it in the
// host's object registry, and its key.
//
//   Por::UnitPtr key = Statistics::MakeCountersKey(machineGuid, factory);
//   Por::UnitPtr object = Statistics::MakeCountersObject(*key, factory);
//
// The key: the machine GUID as a guid unit with the nil traits "PrimaryKey"
// and "Statistics::Counters", in that order.
//
// The object, a composite of class "Statistics::Counters":
//   trait "Is"   the UTF-16 string "Statistics::Counters"
//   "ID"         a copy of the key, value and both traits
//   "Values"     a composite of one unsigned 64-bit unit per counter name,
//                empty when registered
//
// Units are made with the factory given (the host's, in a running host) and
// reached only through their interfaces. Names are literals: building a key
// or an object copies no name text. Both functions throw what the factory
// and the holders throw; a partly built unit is destroyed before the
// failure propagates. Thread safety: none needed, nothing shared.
#ifndef STATISTICS_COUNTER_SERVICE_IMPL_COUNTERS_SCHEMA_H_
#define STATISTICS_COUNTER_SERVICE_IMPL_COUNTERS_SCHEMA_H_

#include "common/guid.h"
#include "common/por/property_name.h"
#include "common/por/unit.h"
#include "common/por/unit_factory.h"
#include "common/por/unit_fwd.h"

namespace Statistics {

// The class name of the counters object.
inline constexpr char16_t kCountersClassName[] = u"Statistics::Counters";

// Property and trait names of the counters object and its key.
inline constexpr char kPrimaryKeyName[] = "PrimaryKey";
inline constexpr char kIsName[] = "Is";
inline constexpr char kIdName[] = "ID";
inline constexpr char kValuesName[] = "Values";
// kCountersClassName as a narrow trait name.
inline constexpr char kCountersClassTraitName[] = "Statistics::Counters";

// Returns the key unit of the counters object of machine `machine`.
Por::UnitPtr MakeCountersKey(const Common::Guid& machine, Por::Construction::UnitFactory& factory);

// Returns a new counters object identified by `key` (copied), with no
// counters.
Por::UnitPtr MakeCountersObject(const Por::View::Unit& key,
                                Por::Construction::UnitFactory& factory);

}  // namespace Statistics

#endif  // STATISTICS_COUNTER_SERVICE_IMPL_COUNTERS_SCHEMA_H_
