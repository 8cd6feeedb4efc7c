// Matching units: array inclusion and member lookup in composites and
// key-value arrays.
//
//   if (Por::Util::IsIncludedInArray(list, wanted)) ...        // AreUnitsEqual
//   if (Por::Util::IsValueIncludedInArray(list, wanted)) ...   // AreValuesEqual
//   const Por::View::Unit* member = Por::Util::FindMember(&unit, "Values");
//
// All of these are lenient: a unit of an unexpected type answers false or
// null, never a type mismatch. Returned pointers are borrowed from the unit.
// Pure; no locks.
#ifndef COMMON_POR_UNIT_MATCH_H_
#define COMMON_POR_UNIT_MATCH_H_

#include "common/por/property_name.h"
#include "common/por/unit_fwd.h"

namespace Por::Util {

// True when some element of the array unit `array` is AreUnitsEqual to
// `unit` (values and traits); false when `array` is not an array.
bool IsIncludedInArray(const View::Unit& array, const View::Unit& unit);

// True when some element of the array unit `array` is AreValuesEqual to
// `unit` (traits ignored); false when `array` is not an array.
bool IsValueIncludedInArray(const View::Unit& array, const View::Unit& unit);

// Looks `name` up in `unit` (may be null: the answer is null):
// - composite: the unit of the property `name`, or null;
// - array, read as a key-value list: the first element that is a composite
//   whose property "first" reads as text (UTF-16 converted to UTF-8; a
//   non-string "first" reads as the empty text) exactly equal to `name`
//   decides: the answer is the unit of its property "second", or null when
//   it has none (later elements are not looked at). Other elements are
//   skipped;
// - any other type: null.
const View::Unit* FindMember(const View::Unit* unit, const PropertyName& name);

}  // namespace Por::Util

#endif  // COMMON_POR_UNIT_MATCH_H_
