// Equality of read-only units: of whole units (value and traits) and of
// values alone.
//
// There is no conversion between value types: values of two different types
// are never equal (a byte 5 is not an sdword 5). Within a type:
//   nil            always equal
//   boolean, ints  same value
//   double         IEEE equality: NaN equals nothing, itself included; +0 == -0
//   blob, string   same length and the same bytes / code units (no folding)
//   guid           all 16 bytes
//   error          CompareErrors gives 0 (codes, causes, parameters; not the
//                  message or line tag, error_compare.h)
//   array          same size and AreUnitsEqual element by element
//   composite      the same property names with AreUnitsEqual units
//
//   if (Por::Util::AreUnitsEqual(a, b)) ...      // values and traits
//   if (Por::Util::AreValuesEqual(a, b)) ...     // values only
//
// Cost: deep; proportional to the size of both trees (and, for traits, to
// the product of the trait counts of one name). All functions are pure, take
// no locks and may run on any thread while nobody changes the units.
#ifndef COMMON_POR_EQUALITY_H_
#define COMMON_POR_EQUALITY_H_

#include <cstring>

#include "common/por/unit_fwd.h"

namespace Por::Util {

// True when `left` and `right` hold equal values (above); traits are not
// looked at. A NaN unit is not value-equal even to itself.
bool AreValuesEqual(const View::Unit& left, const View::Unit& right);

// True when every trait of `source` has, among the traits of `target` of the
// same name, one whose unit is AreUnitsEqual to it. True when `source` has no
// traits. Duplicates on one side are matched by a single partner.
bool AreTraitsIncluded(const View::Unit& source, const View::Unit& target);

// True for the same object; otherwise AreTraitsIncluded both ways and
// AreValuesEqual, evaluated in that order with early exit.
bool AreUnitsEqual(const View::Unit& left, const View::Unit& right);

namespace Detail {

// True when `traits` has at least one trait: one ForEach that stops at the
// first. The one test for "has any trait": the comparisons and
// Util::HasTraits (unit_match.h) use it.
bool HasTraits(const View::Traits& traits);

// True when the first left.size() units of the two contiguous sequences
// (blob or string) have the same bytes; `right` must be at least as long.
// Empty sequences are equal without calling memcmp, which must not be given
// the null data() of an empty vector.
template <class Sequence>
bool SameBytes(const Sequence& left, const Sequence& right) {
  return left.empty() || std::memcmp(left.data(), right.data(), left.size() * sizeof(left[0])) == 0;
}

}  // namespace Detail

// The equality predicates of unit matching (unit_match.h).
struct UnitValueEqual {
  bool operator()(const View::Unit& left, const View::Unit& right) const {
    return AreValuesEqual(left, right);
  }
};
struct UnitEqual {
  bool operator()(const View::Unit& left, const View::Unit& right) const {
    return AreUnitsEqual(left, right);
  }
};

}  // namespace Por::Util

#endif  // COMMON_POR_EQUALITY_H_
