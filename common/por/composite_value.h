// Por composite values: named properties, unique by name, in name order.
//
//   View::CompositeValue          ForEach, Find, GetCursor  (const View::Property)
//   Modification::CompositeValue  + ForEach, Find           (Modification::Property)
//   Construction::CompositeValue  + ForEach, Find           (Construction::Property)
//                                 + Set(PropertyPtr), Remove(name),
//                                 + GetCursor               (Construction::Property)
//
// Properties are kept ordered by the strcmp order of their names ("ID"
// before "Patch" before "PrimaryKey"); iteration and lookup see that order,
// never the order of insertion.
//
//   auto print = Por::MakeItemProcessor<const Por::View::Property>(
//       [&](const Por::View::Property& p) { Show(p.GetName(), p.GetUnit()); });
//   if (!composite.Find("ID", print)) { /* no property "ID" */ }
//
// Part of the host contract (cmake/HostContract.cmake): fixed layout.
#ifndef COMMON_POR_COMPOSITE_VALUE_H_
#define COMMON_POR_COMPOSITE_VALUE_H_

#include "common/non_copyable.h"
#include "common/por/item_processor.h"
#include "common/por/property.h"
#include "common/por/property_cursor.h"
#include "common/por/property_name.h"
#include "common/por/unit_fwd.h"

namespace Por {
namespace View {

class CompositeValue : private Common::NonCopyable {
 public:
  virtual ~CompositeValue() = default;

  // Passes the properties, in name order, to `processor` until it returns
  // true.
  virtual void ForEach(ItemProcessor<const Property>& processor) const = 0;
  // Returns false, without calling `processor`, when no property is named
  // `name`; otherwise passes that property to `processor` and returns true
  // whatever `processor` answers.
  virtual bool Find(const PropertyName& name, ItemProcessor<const Property>& processor) const = 0;
  // Returns a cursor over the properties in name order (property_cursor.h).
  virtual PropertyCursor<const Property> GetCursor() const = 0;
};

}  // namespace View

namespace Modification {

class CompositeValue : public View::CompositeValue {
 public:
  using View::CompositeValue::Find;
  using View::CompositeValue::ForEach;

  // As in the View layer, with the modifiable property.
  virtual void ForEach(ItemProcessor<Property>& processor) = 0;
  virtual bool Find(const PropertyName& name, ItemProcessor<Property>& processor) = 0;
};

}  // namespace Modification

namespace Construction {

class CompositeValue : public Modification::CompositeValue {
 public:
  using Modification::CompositeValue::Find;
  using Modification::CompositeValue::ForEach;
  using Modification::CompositeValue::GetCursor;

  // As in the View layer, with the constructible property.
  virtual void ForEach(ItemProcessor<Property>& processor) = 0;
  virtual bool Find(const PropertyName& name, ItemProcessor<Property>& processor) = 0;
  // Takes `property` and adds it in name order, or puts it in the place of
  // the property with the same name, which is destroyed. Throws
  // Por::ModuleError 0xFA000B when `property` is empty (nothing changes).
  virtual void Set(PropertyPtr property) = 0;
  // Destroys and removes the property named `name`; does nothing when there
  // is none.
  virtual void Remove(const PropertyName& name) = 0;
  // Returns a cursor over the constructible properties in name order.
  virtual PropertyCursor<Property> GetCursor() = 0;
};

}  // namespace Construction
}  // namespace Por

#endif  // COMMON_POR_COMPOSITE_VALUE_H_
