// Por::CompositeValueHolder: the in-memory composite value.
//
// Holds its properties as owned pointers in a vector sorted by the strcmp
// order of their names; names are unique. Find, Set and Remove are binary
// searches; Set inserts at the lower bound (moving the tail up one slot) or
// replaces the property of the same name in its slot, Remove closes the gap.
// A Set of a name after the last one (as when copying) appends after one
// name comparison, without the search.
//
// Embedded in Por::Object<CompositeValueHolder>; reach it through a visitor.
//
// Thread safety: none; see value_tree.h for the rules of trees.
#ifndef COMMON_POR_COMPOSITE_VALUE_HOLDER_H_
#define COMMON_POR_COMPOSITE_VALUE_HOLDER_H_

#include <cstddef>
#include <utility>
#include <vector>

#include "common/por/composite_value.h"
#include "common/por/property_cursor.h"
#include "common/por/property_name.h"
#include "common/por/unit_fwd.h"

namespace Por {

class CompositeValueHolder : public Construction::CompositeValue {
 public:
  // The state a PropertyCursor of this composite reads.
  using IteratorState = Detail::PropertyCursorState;

  CompositeValueHolder() noexcept = default;
  // Destroys the properties in name order (in deep trees, below 64 levels of
  // containers, depth-first through a teardown list: internal/teardown.h).
  ~CompositeValueHolder() override;

  void ForEach(ItemProcessor<const View::Property>& processor) const override;
  bool Find(const PropertyName& name,
            ItemProcessor<const View::Property>& processor) const override;
  PropertyCursor<const View::Property> GetCursor() const override;

  void ForEach(ItemProcessor<Modification::Property>& processor) override;
  bool Find(const PropertyName& name, ItemProcessor<Modification::Property>& processor) override;

  void ForEach(ItemProcessor<Construction::Property>& processor) override;
  bool Find(const PropertyName& name, ItemProcessor<Construction::Property>& processor) override;
  // Throws Por::ModuleError 0xFA000B (composite_value_holder / "Set" / 104)
  // for an empty `property`; nothing changes then.
  void Set(PropertyPtr property) override;
  void Remove(const PropertyName& name) override;
  PropertyCursor<Construction::Property> GetCursor() override;

  // The properties in name order without a virtual call, and room for
  // `count` of them, for the fast paths over units recognised as ours
  // (internal/in_memory_identity.h).
  const std::vector<PropertyPtr>& Properties() const noexcept { return properties; }
  void Reserve(size_t count) { properties.reserve(count); }
  // Appends `property`, which must not be empty and must be named after
  // every property held (as when copying a composite in its order).
  void AppendInOrder(PropertyPtr property) { properties.push_back(std::move(property)); }

 private:
  // Sorted by name text (strcmp), names unique.
  std::vector<PropertyPtr> properties;
};

}  // namespace Por

#endif  // COMMON_POR_COMPOSITE_VALUE_HOLDER_H_
