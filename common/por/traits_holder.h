// Por::TraitsHolder: the in-memory trait set of a unit.
//
// Its only field is the vector of owned traits, sorted by name (strcmp) and,
// for equal names, by IsUnitLess of the trait units; lookups are binary
// searches and insertions go to the lower bound. The vector allocates its
// buffer with the first trait.
//
// A Por::Object holds a pointer to its trait set, null until the set is
// first asked for to be changed (the non-const Unit::GetTraits()), so a unit
// without traits carries one null pointer and no block: it reads the shared
// empty set (Empty()). The set itself is one block carved from the unit
// pages (internal/unit_pages.h). Reach it through Unit::GetTraits().
//
// Thread safety: none; see value_tree.h for the rules of trees.
#ifndef COMMON_POR_TRAITS_HOLDER_H_
#define COMMON_POR_TRAITS_HOLDER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/por/internal/unit_pages.h"
#include "common/por/property_name.h"
#include "common/por/traits.h"
#include "common/por/unit_fwd.h"

namespace Por {

class TraitsHolder : public Construction::Traits {
 public:
  constexpr TraitsHolder() noexcept = default;
  // Destroys the traits in order, then the vector (in deep trees, below 64
  // levels of containers, through a teardown list: internal/teardown.h).
  ~TraitsHolder() override;

  // Carved from the calling thread's unit pages (internal/unit_pages.h) and freed
  // one by one, on any thread.
  static void* operator new(size_t size) { return Detail::CarveBlock(size); }
  static void operator delete(void* block, size_t size) noexcept {
    Detail::ReleaseBlock(block, size);
  }

  // The empty set that units without a set of their own show: never
  // changed, never destroyed.
  static const TraitsHolder& Empty() noexcept;

  // Does nothing when the set has never had a trait.
  void ForEach(ItemProcessor<const View::Trait>& processor) const override;
  void ForEachNamed(const PropertyName& name,
                    ItemProcessor<const View::Trait>& processor) const override;
  // Allocates the vector's buffer on the first trait. Throws
  // Por::ModuleError 0xFA000B (traits_holder / "Add" / 109) for an empty
  // `trait`, before allocating anything.
  void Add(TraitPtr trait) override;
  uint32_t Remove(const PropertyName& name) override;

  // True once the trait vector has a buffer (the set has had a trait).
  // Removing every trait keeps the buffer.
  bool HasTraitVector() const noexcept { return traits.capacity() != 0; }
  // True when the set holds no trait.
  bool IsEmpty() const noexcept { return traits.empty(); }

 private:
  std::vector<TraitPtr> traits;
};

static_assert(sizeof(TraitsHolder) == 4 * sizeof(void*), "a trait set is its table and its vector");

namespace Detail {

// The set of every in-memory unit without a trait set of its own.
union EmptyTraitSet {
  constexpr EmptyTraitSet() : set() {}
  ~EmptyTraitSet() {}
  TraitsHolder set;
};
extern EmptyTraitSet emptyTraitSet;

}  // namespace Detail

inline const TraitsHolder& TraitsHolder::Empty() noexcept { return Detail::emptyTraitSet.set; }

}  // namespace Por

#endif  // COMMON_POR_TRAITS_HOLDER_H_
