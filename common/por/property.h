// Por properties: a name and an owned unit, living inside a composite value.
//
//   View::Property          GetName() const -> const PropertyName&
//                           GetUnit() const -> const View::Unit&
//   Modification::Property  + GetUnit() -> Modification::Unit&
//   Construction::Property    GetUnit() -> Construction::Unit& (same slot,
//                                                           covariant result)
//
// A property owns its unit and destroys it with itself. Within one composite
// the names are unique and the properties are kept in strcmp order of their
// names (composite_value.h). Properties are made by UnitFactory::CreateProperty
// and handed to a composite with CompositeValue::Set.
//
// Part of the host contract (cmake/HostContract.cmake): fixed layout.
#ifndef COMMON_POR_PROPERTY_H_
#define COMMON_POR_PROPERTY_H_

#include "common/non_copyable.h"
#include "common/por/unit.h"
#include "common/por/unit_fwd.h"

namespace Por {
namespace View {

class Property : private Common::NonCopyable {
 public:
  virtual ~Property() = default;

  // Returns the property's name (borrowed).
  virtual const PropertyName& GetName() const = 0;
  // Returns the property's unit (borrowed).
  virtual const Unit& GetUnit() const = 0;
};

}  // namespace View

namespace Modification {

class Property : public View::Property {
 public:
  using View::Property::GetUnit;

  // Returns the property's unit for changing in place (borrowed).
  virtual Unit& GetUnit() = 0;
};

}  // namespace Modification

namespace Construction {

class Property : public Modification::Property {
 public:
  using Modification::Property::GetUnit;

  // Returns the property's unit for changing and extending (borrowed).
  Unit& GetUnit() override = 0;
};

}  // namespace Construction
}  // namespace Por

#endif  // COMMON_POR_PROPERTY_H_
