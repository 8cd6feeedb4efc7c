// Forward declarations of the value-tree interfaces and the owning handles.
//
// Include this where a header only names the interfaces (by reference or in
// a handle); include the interface headers where they are used. The
// interfaces themselves are described in value_tree.h.
//
// Part of the host contract (cmake/HostContract.cmake): fixed layout.
#ifndef COMMON_POR_UNIT_FWD_H_
#define COMMON_POR_UNIT_FWD_H_

#include <memory>

namespace Por {

template <class T>
class ItemProcessor;
template <class PropertyT>
class PropertyCursor;
class PropertyName;

namespace View {
class Unit;
class NilValue;
template <class T>
class ScalarValue;
template <class T>
class ComplexValue;
class ArrayValue;
class CompositeValue;
class Property;
class Trait;
class Traits;
class UnitReader;
}  // namespace View

namespace Modification {
class Unit;
class NilValue;
template <class T>
class ScalarValue;
template <class T>
class ComplexValue;
class ArrayValue;
class CompositeValue;
class Property;
class Traits;
class UnitWriter;
}  // namespace Modification

namespace Construction {
class Unit;
class NilValue;
template <class T>
class ScalarValue;
template <class T>
class ComplexValue;
class ArrayValue;
class CompositeValue;
class Property;
class Traits;
class UnitBuilder;
class UnitFactory;
}  // namespace Construction

// The unique owning handle of a unit. Whoever holds it owns the unit; the
// container that receives it (array, property, trait, object) owns the unit
// from then on and destroys it with itself.
using UnitPtr = std::unique_ptr<Construction::Unit>;
// An owned trait, as made by UnitFactory::CreateTrait and taken by
// Construction::Traits::Add.
using TraitPtr = std::unique_ptr<View::Trait>;
// An owned property, as made by UnitFactory::CreateProperty and taken by
// Construction::CompositeValue::Set.
using PropertyPtr = std::unique_ptr<Construction::Property>;

}  // namespace Por

#endif  // COMMON_POR_UNIT_FWD_H_
