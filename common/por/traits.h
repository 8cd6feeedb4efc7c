// Por trait sets: the ordered set of traits of one unit.
//
//   View::Traits          ForEach(ItemProcessor<const View::Trait>&) const
//                         ForEachNamed(const PropertyName&,
//                                      ItemProcessor<const View::Trait>&) const
//   Modification::Traits  adds nothing
//   Construction::Traits  + Add(TraitPtr)
//                         + Remove(const PropertyName&) -> uint32_t
//
// Unlike properties, several traits may share a name. The set is ordered by
// name (strcmp) and, for equal names, by the unit order of the comparison
// algorithms (IsUnitLess). Two traits with the same name and units that
// compare equal are one trait: adding the second changes nothing.
//
// Add and Remove are reached only through Construction::Unit::GetTraits().
//
//   auto marker = factory.CreateTrait("PackedDiff", factory.CreateNil());
//   patch.GetTraits().Add(std::move(marker));
//
// Part of the host contract (cmake/HostContract.cmake): fixed layout.
#ifndef COMMON_POR_TRAITS_H_
#define COMMON_POR_TRAITS_H_

#include <cstdint>

#include "common/non_copyable.h"
#include "common/por/item_processor.h"
#include "common/por/trait.h"
#include "common/por/unit_fwd.h"

namespace Por {
namespace View {

class Traits : private Common::NonCopyable {
 public:
  virtual ~Traits() = default;

  // Passes every trait, in set order, to `processor` until it returns true.
  virtual void ForEach(ItemProcessor<const Trait>& processor) const = 0;
  // Passes the traits named `name`, in set order, to `processor` until it
  // returns true. Does nothing when no trait has that name.
  virtual void ForEachNamed(const PropertyName& name,
                            ItemProcessor<const Trait>& processor) const = 0;
};

}  // namespace View

namespace Modification {

class Traits : public View::Traits {};

}  // namespace Modification

namespace Construction {

class Traits : public Modification::Traits {
 public:
  // Takes `trait` and inserts it in order. A trait equal to one already
  // present (same name, units neither less than the other) is destroyed
  // instead and the set is unchanged. Throws Por::ModuleError 0xFA000B when
  // `trait` is empty; the set is then unchanged.
  virtual void Add(TraitPtr trait) = 0;
  // Destroys and removes every trait named `name`; returns how many there
  // were (0 when none).
  virtual uint32_t Remove(const PropertyName& name) = 0;
};

}  // namespace Construction
}  // namespace Por

#endif  // COMMON_POR_TRAITS_H_
