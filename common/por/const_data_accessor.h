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
// ConstDataAccessor is checked member access to read-only units: members are
// asked by name, and a missing one is reported, with its name, only when the
// unit is taken out:
//
//   Por::Util::ConstDataAccessor operand(&unit);
//   const Por::View::Unit& to = operand["To"].Get();   // 0x00FA0020 if missing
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

#include "common/por/unit_match.h"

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
  explicit ForEachArrayElementVisitor(ItemProcessor<const Unit>& processor)
      : processor_(processor) {}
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
void AddNilTrait(Construction::Unit& unit, const PropertyName& name,
                 Construction::UnitFactory& factory);

// Checked member access to a read-only unit. An accessor holds a unit or, when
// a member was not found, none and the name that was asked for; it may also
// know the root unit of the tree, which then appears in its error.
//
// Members are found with FindMember (unit_match.h): a composite's property
// by name, or the "second" of a key-value array's element whose "first" is
// the name. Asking a member of an accessor without a unit gives another
// accessor without a unit that keeps the first missing name.
//
// Accessors borrow the units (valid while the tree lives and is unchanged);
// a name made from a literal is not copied. Cheap to copy; no locks.
class ConstDataAccessor {
 public:
  // An accessor of `unit` (null: holds no unit).
  explicit ConstDataAccessor(const View::Unit* unit) noexcept
      : root_(nullptr), unit_(unit), missing_("") {}

  // An accessor of `unit` in the tree `root`: a missing member's error also
  // prints `root`.
  ConstDataAccessor(const View::Unit& root, const View::Unit* unit) noexcept
      : root_(&root), unit_(unit), missing_("") {}

  // The member `name` of the held unit (above).
  ConstDataAccessor operator[](const PropertyName& name) const;

  // The held unit, or null.
  const View::Unit* TryGet() const noexcept { return unit_; }

  // The held unit, checked by EnsureUnitIsValid first (which throws when
  // there is none).
  const View::Unit& Get() const;

  // The root unit, or null when the accessor knows none.
  const View::Unit* GetRoot() const noexcept { return root_; }

  // The name of the first member that was not found ("" while every member
  // was found).
  const PropertyName& GetMissingName() const noexcept { return missing_; }

 private:
  ConstDataAccessor(const View::Unit* root, const View::Unit* unit, const PropertyName& missing)
      : root_(root), unit_(unit), missing_(missing) {}

  const View::Unit* root_;
  const View::Unit* unit_;
  PropertyName missing_;
};

// Returns normally when `accessor` holds a unit. Otherwise throws
// Por::ModuleError 0x00FA0020 with the localized "missing member" message
// formatted with the missing name; line tag common/por/const_data_accessor,
// "EnsureUnitIsValid", 125. An accessor that knows a root unit throws the
// same code at line 122, with a message that also carries "Unit: " followed
// by the root printed as PrintUnit does (unit_printer.h).
void EnsureUnitIsValid(const ConstDataAccessor& accessor);

}  // namespace Util
}  // namespace Por

#endif  // COMMON_POR_CONST_DATA_ACCESSOR_H_
