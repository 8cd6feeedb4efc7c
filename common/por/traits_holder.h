// Por::TraitsHolder: the in-memory trait set of a unit.
//
// Its only field is a pointer to a heap vector of owned traits that stays
// null until the first Add, so a unit without traits carries one null
// pointer and no allocation. The vector is sorted by name (strcmp) and, for
// equal names, by IsUnitLess of the trait units; lookups are binary searches
// and insertions go to the lower bound.
//
// Embedded in every Por::Object; reach it through Unit::GetTraits().
//
// Thread safety: none; see value_tree.h for the rules of trees.
#ifndef COMMON_POR_TRAITS_HOLDER_H_
#define COMMON_POR_TRAITS_HOLDER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "common/por/property_name.h"
#include "common/por/traits.h"
#include "common/por/unit_fwd.h"

namespace Por {

class TraitsHolder : public Construction::Traits {
 public:
  TraitsHolder() noexcept = default;
  // Destroys the traits in order, then the vector (in deep trees, below 64
  // levels of containers, through a teardown list: internal/teardown.h).
  ~TraitsHolder() override;

  // Does nothing when the set has never had a trait.
  void ForEach(ItemProcessor<const View::Trait>& processor) const override;
  void ForEachNamed(const PropertyName& name,
                    ItemProcessor<const View::Trait>& processor) const override;
  // Allocates the vector on the first trait. Throws Por::ModuleError
  // 0xFA000B (traits_holder / "Add" / 109) for an empty `trait`, before
  // allocating anything.
  void Add(TraitPtr trait) override;
  uint32_t Remove(const PropertyName& name) override;

  // True once the trait vector exists (the set has had a trait). Removing
  // every trait keeps the vector.
  bool HasTraitVector() const noexcept { return traits != nullptr; }
  // True when the set holds no trait.
  bool IsEmpty() const noexcept { return traits == nullptr || traits->empty(); }

 private:
  using TraitVector = std::vector<TraitPtr>;

  std::unique_ptr<TraitVector> traits;
};

static_assert(sizeof(TraitsHolder) == 2 * sizeof(void*),
              "a trait set is its table and one pointer");

}  // namespace Por

#endif  // COMMON_POR_TRAITS_HOLDER_H_
