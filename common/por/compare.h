// The total order of read-only units.
//
// Units order by value first and by traits second. Values of different
// types order by type index (value_type.h) whatever they hold: nil first,
// composite last, a byte 5 before an sdword 5. Within a type:
//   boolean        false before true
//   integers       numerically, each at its own width and signedness
//   double         -1 when left < right, 0 when equal, 1 otherwise: a NaN on
//                  either side gives 1 (so NaN is not ordered consistently;
//                  +0 and -0 are 0)
//   blob, string   lexicographically over unsigned bytes / code units, a
//                  prefix first
//   guid           first field, second, third (unsigned), then the last
//                  eight bytes as stored
//   error          CompareErrors (error_compare.h)
//   array          fewer elements first; then the first unequal element pair
//   composite      a composite with a property the other lacks is greater;
//                  when both have such properties, their first such names
//                  decide; otherwise the first unequal pair of same-named
//                  properties in name order
// With equal values, the unit that carries a trait without an equal partner
// is greater (the smallest unmatched trait of the first unmatched name
// represents each side).
//
//   if (Por::Util::IsUnitLess(a, b)) ...     // a orders before b
//   int order = Por::Util::CompareUnits(a, b);
//
// The trait sets of the holders are sorted with this order. Cost: deep, like
// equality.h. Pure; takes no locks; any thread while nobody changes the units.
#ifndef COMMON_POR_COMPARE_H_
#define COMMON_POR_COMPARE_H_

#include "common/por/unit_fwd.h"

namespace Por::Util {

// Returns -1, 0 or 1 over the values only.
int CompareValues(const View::Unit& left, const View::Unit& right);

// Returns -1, 0 or 1: values first, then traits. The same object gives 0
// without looking inside (even when it holds a NaN).
int CompareUnits(const View::Unit& left, const View::Unit& right);

// True exactly when CompareUnits(left, right) is -1.
bool IsUnitLess(const View::Unit& left, const View::Unit& right);

}  // namespace Por::Util

#endif  // COMMON_POR_COMPARE_H_
