// Trait expansion views: an existing read-only unit seen as if it carried
// one more trait, without copying or changing it.
//
// The diff builder uses them to place a value with a marker trait: the view
// goes to a copy or a placement, which copies the value and the traits, the
// extra one included, into the new tree.
//
//   // `value` seen with the trait "IncrementState" holding `delta`:
//   static const Por::PropertyName kIncrementState("IncrementState");
//   Por::View::WeakTrait increment(kIncrementState, delta);
//   Por::View::UnitWithExtraTrait marked(value, increment);
//   Por::UnitPtr entry = Por::Util::CopyUnit(marked, factory);
//
//   // `value` seen with the nil trait "StateDeclaration":
//   Por::View::AddNilTraitUnit declared(value, "StateDeclaration");
//
// The views have the value of the unit they wrap (Accept passes the reader on
// to it) and its traits with the extra trait merged in where the trait-set
// order puts it: after the traits of smaller names (strcmp), and among those
// of its own name after the ones whose units order before its unit
// (CompareUnits, compare.h). When the unit already has an equal trait (same
// name, units comparing equal), the extra trait is not shown at all, as a
// trait set would not hold it twice.
//
// Lifetime: every view borrows what it is given (the unit, the trait, the
// name of a WeakTrait: keep names in static constants or variables) and must
// not outlive it; the nil-trait views own a
// copy of their name, which for a literal-based name is a pointer. The views
// are neither copied nor moved. Beyond the copy of an owned name they
// allocate nothing: the extra trait is merged while the traits are iterated.
//
// Thread safety: no locks; use a view on one thread while the wrapped unit
// stays unchanged.
#ifndef COMMON_POR_TRAIT_EXPANSION_H_
#define COMMON_POR_TRAIT_EXPANSION_H_

#include "common/por/internal/object.h"
#include "common/por/internal/value_holders.h"
#include "common/por/item_processor.h"
#include "common/por/property_name.h"
#include "common/por/trait.h"
#include "common/por/traits.h"
#include "common/por/unit.h"

namespace Por {
namespace View {

// A trait made of a borrowed name and a borrowed unit.
class WeakTrait final : public Trait {
 public:
  // Both must outlive the trait; a temporary name (a literal converted on
  // the way) is refused at compile time.
  WeakTrait(const PropertyName& name, const Unit& unit) : name_(&name), unit_(&unit) {}
  WeakTrait(PropertyName&& name, const Unit& unit) = delete;

  const PropertyName& GetName() const override { return *name_; }
  const Unit& GetUnit() const override { return *unit_; }

 private:
  const PropertyName* name_;
  const Unit* unit_;
};

}  // namespace View

// A trait with its own name and its own nil unit: the bare marker trait that
// the nil-trait views add.
class NilTraitHolder final : public View::Trait {
 public:
  explicit NilTraitHolder(const PropertyName& name) : name_(name) {}

  const PropertyName& GetName() const override { return name_; }
  const View::Unit& GetUnit() const override { return nil_; }

 private:
  PropertyName name_;
  Object<NilValueHolder> nil_;
};

namespace View {

// A trait set seen with one extra trait (above). Borrows both.
class ExpandingTraits final : public Traits {
 public:
  ExpandingTraits(const Traits& base, const Trait& extra) : base_(&base), extra_(&extra) {}
  ExpandingTraits(const Traits& base, Trait&& extra) = delete;

  void ForEach(ItemProcessor<const Trait>& processor) const override;
  void ForEachNamed(const PropertyName& name, ItemProcessor<const Trait>& processor) const override;

 private:
  const Traits* base_;
  const Trait* extra_;
};

// A trait set seen with one extra nil trait of the given name. Borrows the
// base set; copies the name.
class ExpandingNilTraits final : public Traits {
 public:
  ExpandingNilTraits(const Traits& base, const PropertyName& name) : base_(&base), extra_(name) {}

  void ForEach(ItemProcessor<const Trait>& processor) const override;
  void ForEachNamed(const PropertyName& name, ItemProcessor<const Trait>& processor) const override;

 private:
  const Traits* base_;
  NilTraitHolder extra_;
};

// A unit seen with one extra trait. Borrows both.
class UnitWithExtraTrait final : public Unit {
 public:
  UnitWithExtraTrait(const Unit& unit, const Trait& trait)
      : unit_(&unit), traits_(unit.GetTraits(), trait) {}
  UnitWithExtraTrait(const Unit& unit, Trait&& trait) = delete;

  // The wrapped unit's value.
  void Accept(UnitReader& reader) const override { unit_->Accept(reader); }
  const Traits& GetTraits() const override { return traits_; }

 private:
  const Unit* unit_;
  ExpandingTraits traits_;
};

// A unit seen with one extra nil trait named `name`. Borrows the unit;
// copies the name.
class AddNilTraitUnit final : public Unit {
 public:
  AddNilTraitUnit(const Unit& unit, const PropertyName& name)
      : unit_(&unit), traits_(unit.GetTraits(), name) {}

  // The wrapped unit's value.
  void Accept(UnitReader& reader) const override { unit_->Accept(reader); }
  const Traits& GetTraits() const override { return traits_; }

 private:
  const Unit* unit_;
  ExpandingNilTraits traits_;
};

}  // namespace View
}  // namespace Por

#endif  // COMMON_POR_TRAIT_EXPANSION_H_
