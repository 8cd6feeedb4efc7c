// Por::TraitHolder: the in-memory trait, a name and an owned unit.
//
// Made by the unit factory (CreateTrait); immutable afterwards. The name is
// copied as PropertyName copies (a literal-based name stays a pointer to the
// literal). Destroying the trait destroys its unit.
//
// Thread safety: immutable; may be read from any thread.
#ifndef COMMON_POR_TRAIT_HOLDER_H_
#define COMMON_POR_TRAIT_HOLDER_H_

#include <cstddef>

#include "common/por/internal/unit_pages.h"
#include "common/por/property_name.h"
#include "common/por/trait.h"
#include "common/por/unit.h"
#include "common/por/unit_fwd.h"

namespace Por {

class TraitHolder : public View::Trait {
 public:
  // Takes `unit`. Throws Por::ModuleError 0xFA000B (trait_holder /
  // "TraitHolder" / 37) when `unit` is empty.
  TraitHolder(const PropertyName& name, UnitPtr unit);
  ~TraitHolder() override;

  // Carved from the calling thread's unit pages (internal/unit_pages.h) and freed
  // one by one, on any thread.
  static void* operator new(size_t size) { return Detail::CarveBlock(size); }
  static void operator delete(void* block, size_t size) noexcept {
    Detail::ReleaseBlock(block, size);
  }

  const PropertyName& GetName() const override;
  const View::Unit& GetUnit() const override;

 private:
  PropertyName name;
  UnitPtr unit;
};

}  // namespace Por

#endif  // COMMON_POR_TRAIT_HOLDER_H_
