// The host's own comparison of value-tree units.
//
// The host's trait sets are ordered by (name, unit order), so libpor.so
// carries its own unit ordering and equality, written against the unit
// interfaces only; it works on units of any implementation.
//
//   if (PorHost::CompareUnits(left, right) < 0) ...   // left orders first
//
// The order: values first, then traits. Values of different types order by
// their type index (no conversions); equal types compare naturally (unsigned
// and signed integers at their width, false before true, doubles with a NaN
// on either side ordering after, blobs and strings lexicographically with
// the shorter first, GUIDs field by field, errors by code, sub-errors and
// named parameters, arrays by count and then element by element, composites
// by their property names and then by the units under equal names). A unit
// compared with itself is equal without being looked at.
//
// Cost: deep and recursive in the depth of the trees; no allocation while a
// unit has at most eight traits (beyond that, a vector of borrowed trait
// pointers) and no error value is compared (error chains are walked with a
// vector of node pairs). Thread safety: pure; the units must not change
// during the call.
#ifndef HOST_POR_HOST_UNIT_COMPARE_H_
#define HOST_POR_HOST_UNIT_COMPARE_H_

#include "common/por/unit.h"

namespace Common {
struct ErrorNode;
}  // namespace Common

namespace PorHost {

// Returns -1, 0 or 1: the order of `left` against `right`, values first,
// then traits.
int CompareUnits(const Por::View::Unit& left, const Por::View::Unit& right);

// Returns -1, 0 or 1 over the two values only.
int CompareValues(const Por::View::Unit& left, const Por::View::Unit& right);

// True when both units hold equal values and each unit's traits have equal
// partners (same name, equal unit) among the other's. A NaN double equals
// nothing but the very same unit.
bool AreUnitsEqual(const Por::View::Unit& left, const Por::View::Unit& right);

// Returns -1, 0 or 1 over two error node chains (null is success): codes,
// then the sub-errors, then the named parameters; line tags and messages
// take no part.
int CompareErrorChains(const Common::ErrorNode* left, const Common::ErrorNode* right);

}  // namespace PorHost

#endif  // HOST_POR_HOST_UNIT_COMPARE_H_
