// Por::View::Trait: a name and an owned unit that annotate another unit.
//
//   View::Trait   GetName() const -> const PropertyName&
//                 GetUnit() const -> const View::Unit&
//
// The trait's unit (its value unit) is often a nil unit used as a bare
// marker, e.g. the trait "PackedDiff" on a diff. Traits are immutable once
// made, so they exist in the View layer only; a unit's trait set can gain
// and lose traits (traits.h). Traits are made by UnitFactory::CreateTrait.
//
// Part of the host contract (cmake/HostContract.cmake): fixed layout.
#ifndef COMMON_POR_TRAIT_H_
#define COMMON_POR_TRAIT_H_

#include "common/non_copyable.h"
#include "common/por/unit.h"
#include "common/por/unit_fwd.h"

namespace Por::View {

class Trait : private Common::NonCopyable {
 public:
  virtual ~Trait() = default;

  // Returns the trait's name (borrowed).
  virtual const PropertyName& GetName() const = 0;
  // Returns the trait's value unit (borrowed).
  virtual const Unit& GetUnit() const = 0;
};

}  // namespace Por::View

#endif  // COMMON_POR_TRAIT_H_
