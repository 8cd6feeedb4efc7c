// Typed access to arrays, composites and traits of units.
//
// Each operation finds out the unit's type by visiting it and then calls the
// one matching container operation. Two kinds, as the names say:
//
//   lenient  GetArraySize, GetArrayElement, GetConstructionArrayElement,
//            AppendArrayElement: a unit of another type answers 0, null, or
//            (for the append) silently drops the given unit.
//   strict   ForEachArrayElement, FindProperty, AddProperty,
//            AddPropertyWithUnit, AddPropertyCopy, DeleteProperty: a unit of
//            another type throws Por::ModuleError 0x00FA000A naming the
//            expected type (array or composite) and the found one
//            (types_mismatch.h, which also logs the stack).
//
// AddTrait and AddNilTrait work on any unit.
//
//   Por::UnitPtr object = factory.CreateComposite();
//   Por::Util::AddPropertyWithUnit(*object, "ID", factory.CreateQWord(7), factory);
//   Por::Util::AddNilTrait(*object, "PrimaryKey", factory);
//   const Por::View::Property* id = Por::Util::FindProperty(*object, "ID");
//
// Returned pointers are borrowed from the unit: valid while it lives and that
// part is unchanged. Errors of the factory and of the holders (an index past
// the end: 0x00FA000F) pass through unchanged. Units are reached only through
// their interfaces, so units of any factory work. No locks; one thread per
// tree while it changes.
#ifndef COMMON_POR_CONST_DATA_ACCESSOR_H_
#define COMMON_POR_CONST_DATA_ACCESSOR_H_

#include <cstddef>

#include "common/por/item_processor.h"
#include "common/por/property_name.h"
#include "common/por/types_mismatch.h"
#include "common/por/unit_fwd.h"

namespace Por {
namespace View {

// A reader for array units: every other type throws the type mismatch
// (expected array). Override the array handler.
class ArrayVisitor : public TypeMismatchThrowingVisitor {
 public:
  ArrayVisitor() : TypeMismatchThrowingVisitor(kArrayIndex) {}
  using TypeMismatchThrowingVisitor::Visit;
  void Visit(const ArrayValue& array) override = 0;
};

// Passes every element of an array unit, in order, to a processor until it
// stops; every other type throws the type mismatch (expected array).
class ForEachArrayElementVisitor final : public ArrayVisitor {
 public:
  // `processor` is borrowed for the visitor's lifetime.
  explicit ForEachArrayElementVisitor(ItemProcessor<const Unit>& processor) : processor_(processor) {}
  using ArrayVisitor::Visit;
  void Visit(const ArrayValue& array) override;

 private:
  ItemProcessor<const Unit>& processor_;
};

}  // namespace View

namespace Construction {

// A builder for array units: every other type throws the type mismatch
// (expected array). Override the array handler.
class ArrayVisitor : public TypeMismatchThrowingVisitor {
 public:
  ArrayVisitor() : TypeMismatchThrowingVisitor(kArrayIndex) {}
  using TypeMismatchThrowingVisitor::Visit;
  void Visit(ArrayValue& array) override = 0;
};

// A builder for composite units: every other type throws the type mismatch
// (expected composite). Override the composite handler.
class CompositeVisitor : public TypeMismatchThrowingVisitor {
 public:
  CompositeVisitor() : TypeMismatchThrowingVisitor(kCompositeIndex) {}
  using TypeMismatchThrowingVisitor::Visit;
  void Visit(CompositeValue& composite) override = 0;
};

}  // namespace Construction

namespace Util {

// Lenient: the element count of an array unit; 0 for any other type.
size_t GetArraySize(const View::Unit& unit);

// Lenient: element `index` of an array unit; null for any other type. An
// index at or past the end throws the array's out-of-range error.
const View::Unit* GetArrayElement(const View::Unit& unit, size_t index);
Construction::Unit* GetConstructionArrayElement(Construction::Unit& unit, size_t index);

// Lenient: appends `element` to an array unit; for any other type `element`
// is destroyed and nothing else happens.
void AppendArrayElement(Construction::Unit& unit, UnitPtr element);

// Strict: passes the elements of an array unit, in order, to `processor`
// until it returns true.
void ForEachArrayElement(const View::Unit& unit, ItemProcessor<const View::Unit>& processor);

// Strict: the property `name` of a composite unit, or null when there is
// none.
const View::Property* FindProperty(const View::Unit& unit, const PropertyName& name);
Construction::Property* FindProperty(Construction::Unit& unit, const PropertyName& name);

// Strict: sets `property` on a composite unit (replacing a property of the
// same name in its place). A null `property` is refused by the composite.
void AddProperty(Construction::Unit& unit, PropertyPtr property);

// Strict: makes a property `name` holding `element` with `factory` and sets
// it on the composite unit.
void AddPropertyWithUnit(Construction::Unit& unit, const PropertyName& name, UnitPtr element,
                         Construction::UnitFactory& factory);

// Strict: as AddPropertyWithUnit with a deep copy of `source` (CopyUnit).
void AddPropertyCopy(Construction::Unit& unit, const PropertyName& name, const View::Unit& source,
                     Construction::UnitFactory& factory);

// Strict: removes the property `name` of a composite unit if there is one.
void DeleteProperty(Construction::Unit& unit, const PropertyName& name);

// Makes a trait `name` holding `value` with `factory` and adds it to the
// unit's traits (a trait equal to one already there changes nothing).
void AddTrait(Construction::Unit& unit, const PropertyName& name, UnitPtr value,
              Construction::UnitFactory& factory);

// AddTrait with a new nil unit: the usual bare marker trait.
void AddNilTrait(Construction::Unit& unit, const PropertyName& name, Construction::UnitFactory& factory);

}  // namespace Util
}  // namespace Por

#endif  // COMMON_POR_CONST_DATA_ACCESSOR_H_
