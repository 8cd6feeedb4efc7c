// Pairwise walks over the traits, array elements and composite properties of
// two read-only units.
//
// Comparison and equality (compare.h, equality.h) are written as walkers:
// the walk function pairs the items of the two sides and calls the walker
// for each pair and for each item that has no partner. Every callback
// returns a stop flag; true ends the walk at once.
//
//   class CountPairs : public Por::Util::ArrayElementsWalker {
//     bool OnPair(const Por::View::Unit&, const Por::View::Unit&) override {
//       ++pairs;
//       return false;
//     }
//     bool OnLeftOverflow(const Por::View::Unit&) override { return true; }
//     bool OnRightOverflow(const Por::View::Unit&) override { return true; }
//    public:
//     size_t pairs = 0;
//   };
//
// The items passed are borrowed for the call. The walks allocate nothing and
// take no locks; nobody may change the units during a walk.
#ifndef COMMON_POR_UNIT_WALKERS_H_
#define COMMON_POR_UNIT_WALKERS_H_

#include "common/non_copyable.h"
#include "common/por/unit_fwd.h"

namespace Por::Util {

// Receives the traits of two units: pairs of equal traits and the traits of
// either side without an equal partner.
class UnitTraitsWalker : private Common::NonCopyable {
 public:
  virtual ~UnitTraitsWalker() = default;
  virtual bool OnPair(const View::Trait& left, const View::Trait& right) = 0;
  virtual bool OnLeftOnly(const View::Trait& left) = 0;
  virtual bool OnRightOnly(const View::Trait& right) = 0;
};

// Receives the elements of two arrays: pairs at equal indexes, then the
// elements of the longer array past the shorter one's end.
class ArrayElementsWalker : private Common::NonCopyable {
 public:
  virtual ~ArrayElementsWalker() = default;
  virtual bool OnPair(const View::Unit& left, const View::Unit& right) = 0;
  virtual bool OnLeftOverflow(const View::Unit& left) = 0;
  virtual bool OnRightOverflow(const View::Unit& right) = 0;
};

// Receives the properties of two composites: pairs of the same name and the
// properties whose name the other side lacks.
class CompositePropertyWalker : private Common::NonCopyable {
 public:
  virtual ~CompositePropertyWalker() = default;
  virtual bool OnPair(const View::Property& left, const View::Property& right) = 0;
  virtual bool OnLeftOnly(const View::Property& left) = 0;
  virtual bool OnRightOnly(const View::Property& right) = 0;
};

// Traits pair only when name and unit are both equal (AreUnitsEqual).
// 1. For each trait L of `left` in set order: the first trait of `right` of
//    the same name whose unit equals L's makes the pair (L, R); without one,
//    OnLeftOnly(L).
// 2. Unless stopped, for each trait R of `right` in set order that no trait
//    of `left` of the same name equals: OnRightOnly(R).
void WalkUnitTraits(const View::Unit& left, const View::Unit& right, UnitTraitsWalker& walker);

// For i below the smaller size, OnPair(left[i], right[i]); then the longer
// array's remaining elements in order go to OnLeftOverflow (left longer) or
// OnRightOverflow (right longer). Stops when a callback returns true.
void WalkArrayElements(const View::ArrayValue& left, const View::ArrayValue& right,
                       ArrayElementsWalker& walker);

// 1. For each property of `left` in name order: OnPair with the property of
//    the same name in `right`, or OnLeftOnly when there is none.
// 2. Unless stopped, for each property of `right` in name order whose name
//    `left` lacks: OnRightOnly.
// Cost: for up to 128 properties on the right, one ForEach of each side in
// step (both sides are in name order), with the right's properties copied
// to 1 KB of stack; above that, a Find on the other side for every property.
void WalkCompositeProperties(const View::CompositeValue& left, const View::CompositeValue& right,
                             CompositePropertyWalker& walker);

}  // namespace Por::Util

#endif  // COMMON_POR_UNIT_WALKERS_H_
