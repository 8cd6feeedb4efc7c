// Por::PropertyHolder: the in-memory property, a name and an owned unit.
//
// Made by the unit factory (CreateProperty) and owned by a composite value.
// The name is copied as PropertyName copies (a literal-based name stays a
// pointer to the literal). Destroying the property destroys its unit.
//
// Thread safety: none; see value_tree.h for the rules of trees.
#ifndef COMMON_POR_PROPERTY_HOLDER_H_
#define COMMON_POR_PROPERTY_HOLDER_H_

#include <cstddef>

#include "common/por/internal/unit_pages.h"
#include "common/por/property.h"
#include "common/por/property_name.h"
#include "common/por/unit.h"
#include "common/por/unit_fwd.h"

namespace Por {

class PropertyHolder final : public Construction::Property {
 public:
  // Takes `unit`. Throws Por::ModuleError 0xFA000B (property_holder /
  // "PropertyHolder" / 36) when `unit` is empty.
  PropertyHolder(const PropertyName& name, UnitPtr unit);
  ~PropertyHolder() override;

  // Carved from the calling thread's unit pages (internal/unit_pages.h) and freed
  // one by one, on any thread.
  static void* operator new(size_t size) { return Detail::CarveBlock(size); }
  static void operator delete(void* block, size_t size) noexcept {
    Detail::ReleaseBlock(block, size);
  }

  const PropertyName& GetName() const override;
  const View::Unit& GetUnit() const override;
  Construction::Unit& GetUnit() override;

  // The same without a virtual call, for the fast paths over units
  // recognised as ours (internal/in_memory_identity.h).
  const PropertyName& Name() const noexcept { return name; }
  const Construction::Unit& OwnedUnit() const noexcept { return *unit; }

 private:
  PropertyName name;
  UnitPtr unit;
};

}  // namespace Por

#endif  // COMMON_POR_PROPERTY_HOLDER_H_
