// Replaying a unit tree as a flat sequence of calls.
//
// WalkHierarchy visits a unit and everything below it and reports each part
// to a UnitWalker: every unit is bracketed by OnBeginUnit and OnEndUnit;
// between them come its value (and, for arrays and composites, their
// children) and its traits, in the order a TraitValueGuide chooses. With the
// library's WalkValueFirstGuide a unit with value V and traits T1, T2 yields
//
//   OnBeginUnit, V (and V's children), OnTrait(T1), T1's unit (begin ... end),
//   OnTrait(T2), T2's unit, OnEndUnit
//
// where an array value is OnArray followed by each element's unit in order,
// and a composite value OnComposite followed by OnProperty(name) and the
// property's unit for each property in name order.
//
//   Por::Util::WalkValueFirstGuide guide;
//   Por::Util::WalkHierarchy(unit, guide, walker);
//
// The walk is synchronous; exceptions of the walker pass through. The first
// 64 levels are walked by recursion, deeper units by a loop that keeps its
// own stack on the heap, so trees of any depth are walked with bounded
// stack (value_tree.h). Below those 64 levels a guide is asked for a unit's
// order before any part of the unit is walked. Values and names passed are borrowed for the
// call. No locks; nobody may change the tree during the walk.
#ifndef COMMON_POR_WALK_HIERARCHY_H_
#define COMMON_POR_WALK_HIERARCHY_H_

#include "common/error.h"
#include "common/non_copyable.h"
#include "common/por/property_name.h"
#include "common/por/unit_fwd.h"
#include "common/por/value_type.h"
#include "common/string.h"

namespace Por::Util {

// The receiver of a hierarchy walk.
class UnitWalker : private Common::NonCopyable {
 public:
  virtual ~UnitWalker() = default;

  // Every unit, before anything else about it / after its value and traits.
  virtual void OnBeginUnit() = 0;
  virtual void OnEndUnit() = 0;
  // A property or a trait, before its unit is walked.
  virtual void OnProperty(const PropertyName& name) = 0;
  virtual void OnTrait(const PropertyName& name) = 0;

  // The unit's value, one operation per type in type-index order.
  virtual void OnNil() = 0;
  virtual void OnBoolean(bool value) = 0;
  virtual void OnByte(unsigned char value) = 0;
  virtual void OnSByte(signed char value) = 0;
  virtual void OnWord(unsigned short value) = 0;
  virtual void OnSWord(short value) = 0;
  virtual void OnDWord(unsigned int value) = 0;
  virtual void OnSDWord(int value) = 0;
  virtual void OnQWord(unsigned long long value) = 0;
  virtual void OnSQWord(long long value) = 0;
  virtual void OnDouble(double value) = 0;
  virtual void OnBlob(const Blob& value) = 0;
  virtual void OnGuid(const Guid& value) = 0;
  virtual void OnString(const Common::String& value) = 0;
  virtual void OnError(const Common::Error& value) = 0;
  // An array or composite value, before its elements or properties.
  virtual void OnArray(const View::ArrayValue& value) = 0;
  virtual void OnComposite(const View::CompositeValue& value) = 0;
};

// The two parts of one unit that a guide may walk, in the order it likes.
class TraitValueCrossroad : private Common::NonCopyable {
 public:
  virtual ~TraitValueCrossroad() = default;
  // Walks the value; with `withChildren` also the elements of an array and
  // the properties of a composite.
  virtual void WalkValue(bool withChildren) = 0;
  // Walks the traits in set order.
  virtual void WalkTraits() = 0;
};

// Decides the order of a unit's value and traits.
class TraitValueGuide : private Common::NonCopyable {
 public:
  virtual ~TraitValueGuide() = default;
  virtual void Guide(TraitValueCrossroad& crossroad) = 0;
};

// The value with its children first, then the traits.
class WalkValueFirstGuide final : public TraitValueGuide {
 public:
  void Guide(TraitValueCrossroad& crossroad) override {
    crossroad.WalkValue(true);
    crossroad.WalkTraits();
  }
};

// OnBeginUnit, GuideUnit(unit, guide, walker), OnEndUnit.
void WalkHierarchy(const View::Unit& unit, TraitValueGuide& guide, UnitWalker& walker);

// The guide's part of WalkHierarchy only: `unit`'s value and traits as the
// guide orders them, without the unit's own begin and end.
void GuideUnit(const View::Unit& unit, TraitValueGuide& guide, UnitWalker& walker);

}  // namespace Por::Util

#endif  // COMMON_POR_WALK_HIERARCHY_H_
