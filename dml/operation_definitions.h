// The data-manipulation operations in their unit form: requests to the
// host's object store, such as create an object, update or delete it by key
// or by pattern, or a batch of such requests.
//
// Each operation is an object wrapper (plain_object.h) whose whole state is
// its unit: a composite that carries one trait "Is" per class from
// Definition down to its own class (a string unit holding the class name),
// and one property per member of those classes. A member that has no value
// yet holds its default and the nil trait "Nil":
//
//   class                members added (default value; traits)
//   Definition           "ID"          zero guid; "Nil", "PrimaryKey"
//   CreateObject         "Object"      nil; "Nil"
//   UpdateObject         "Key", "Patch"      nil; "Nil" each
//   DeleteObject         "Key"         nil; "Nil"
//   UpdateByPattern      "Pattern", "Patch"  nil; "Nil" each
//   DeleteByPattern      "Pattern", "Options" nil; "Nil" each
//   StoreOrUpdate, StoreOrConsolidate, CreateIfNotExist, ConsolidateIfExists
//                        "Object"      nil; "Nil"
//   BatchOperation       "Operations"  empty array; "Nil"
//
// The defaults put no constraint on what a member may hold later. A
// composite keeps its properties in name order, so a default UpdateObject
// lists "ID", "Key", "Patch", and a DeleteByPattern "ID", "Options",
// "Pattern":
//
//   Dml::Operation::UpdateObject update(factory, nullptr);  // throwing handler
//   Por::UnitPtr unit = update.ToUnit();          // a copy, made with `factory`
//   const Por::View::Unit& shared = update.DefaultValue();  // built once
//
// The write actions (write_actions.h) build the units they send directly;
// these classes give the unit form, its declaration and the default values.
// Each class's declaration is entered in the ConstructionDynamicContext
// (construction_dynamic_context.h) under its class name while the library
// loads, in the order of the table.
//
// Names: the member and trait names below refer to literals and carry their
// hashes, so building an operation unit copies no name text. They and the
// UTF-16 class names are built while the library loads; do not use them
// from other load-time initialisers.
//
// Threading: an object is used by one thread at a time. DefaultValue may be
// called from any thread: the default unit of a class is built on first use
// without a lock and shared read-only until the library is unloaded.
#ifndef DML_OPERATION_DEFINITIONS_H_
#define DML_OPERATION_DEFINITIONS_H_

#include "common/por/error_handler.h"
#include "common/por/plain_object.h"
#include "common/por/property_name.h"
#include "common/por/unit_builder.h"
#include "common/por/unit_fwd.h"
#include "common/string.h"

namespace Dml::Operation {

// Member names.
extern const Por::PropertyName kIdName;
extern const Por::PropertyName kObjectName;
extern const Por::PropertyName kKeyName;
extern const Por::PropertyName kPatchName;
extern const Por::PropertyName kPatternName;
extern const Por::PropertyName kOptionsName;
extern const Por::PropertyName kOperationsName;
// Trait names: the class chain, a member without a value, the key member.
extern const Por::PropertyName kIsName;
extern const Por::PropertyName kNilName;
extern const Por::PropertyName kPrimaryKeyName;

// Every class below has:
//   kClassName   its class name, "Dml::Operation::<class>".
//   Declare      appends the class's "Is" traits and members (those of
//                Definition first) to the composite `builder` is positioned
//                in, and returns `builder`; throws what the builder and its
//                factory throw.
//   constructor  builds the class's default unit with `factory` (which must
//                outlive the object) and wraps it; `handler` is not owned,
//                and null chooses the throwing handler. Throws what the
//                factory and the builder throw; no object is left then.
//   DefaultValue the class's default unit, built on first use with the
//                shared in-memory factory and shared by every object of the
//                class; valid until the library is unloaded. Never fails.
// ToUnit (inherited) returns a copy of the object's unit made with its
// factory.
//
// The virtual operations are those of Por::BaseObject, in its slot order.

class Definition : public Por::BaseObject {
 public:
  static const Common::String kClassName;
  static const Por::Util::UnitBuilderRef& Declare(const Por::Util::UnitBuilderRef& builder);

  Definition(Por::Construction::UnitFactory& factory, Por::ErrorHandler* handler);
  ~Definition() override;
  const Por::View::Unit& DefaultValue() const override;

 protected:
  // Wraps `object`'s unit as a Definition; a derived class then points the
  // default-value source at its own class's default.
  explicit Definition(const Por::PlainObject& object);
};

class CreateObject : public Definition {
 public:
  static const Common::String kClassName;
  static const Por::Util::UnitBuilderRef& Declare(const Por::Util::UnitBuilderRef& builder);

  CreateObject(Por::Construction::UnitFactory& factory, Por::ErrorHandler* handler);
  ~CreateObject() override;
  const Por::View::Unit& DefaultValue() const override;
};

class UpdateObject : public Definition {
 public:
  static const Common::String kClassName;
  static const Por::Util::UnitBuilderRef& Declare(const Por::Util::UnitBuilderRef& builder);

  UpdateObject(Por::Construction::UnitFactory& factory, Por::ErrorHandler* handler);
  ~UpdateObject() override;
  const Por::View::Unit& DefaultValue() const override;
};

class DeleteObject : public Definition {
 public:
  static const Common::String kClassName;
  static const Por::Util::UnitBuilderRef& Declare(const Por::Util::UnitBuilderRef& builder);

  DeleteObject(Por::Construction::UnitFactory& factory, Por::ErrorHandler* handler);
  ~DeleteObject() override;
  const Por::View::Unit& DefaultValue() const override;
};

class UpdateByPattern : public Definition {
 public:
  static const Common::String kClassName;
  static const Por::Util::UnitBuilderRef& Declare(const Por::Util::UnitBuilderRef& builder);

  UpdateByPattern(Por::Construction::UnitFactory& factory, Por::ErrorHandler* handler);
  ~UpdateByPattern() override;
  const Por::View::Unit& DefaultValue() const override;
};

class DeleteByPattern : public Definition {
 public:
  static const Common::String kClassName;
  static const Por::Util::UnitBuilderRef& Declare(const Por::Util::UnitBuilderRef& builder);

  DeleteByPattern(Por::Construction::UnitFactory& factory, Por::ErrorHandler* handler);
  ~DeleteByPattern() override;
  const Por::View::Unit& DefaultValue() const override;
};

class StoreOrUpdate : public Definition {
 public:
  static const Common::String kClassName;
  static const Por::Util::UnitBuilderRef& Declare(const Por::Util::UnitBuilderRef& builder);

  StoreOrUpdate(Por::Construction::UnitFactory& factory, Por::ErrorHandler* handler);
  ~StoreOrUpdate() override;
  const Por::View::Unit& DefaultValue() const override;
};

class StoreOrConsolidate : public Definition {
 public:
  static const Common::String kClassName;
  static const Por::Util::UnitBuilderRef& Declare(const Por::Util::UnitBuilderRef& builder);

  StoreOrConsolidate(Por::Construction::UnitFactory& factory, Por::ErrorHandler* handler);
  ~StoreOrConsolidate() override;
  const Por::View::Unit& DefaultValue() const override;
};

class CreateIfNotExist : public Definition {
 public:
  static const Common::String kClassName;
  static const Por::Util::UnitBuilderRef& Declare(const Por::Util::UnitBuilderRef& builder);

  CreateIfNotExist(Por::Construction::UnitFactory& factory, Por::ErrorHandler* handler);
  ~CreateIfNotExist() override;
  const Por::View::Unit& DefaultValue() const override;
};

class ConsolidateIfExists : public Definition {
 public:
  static const Common::String kClassName;
  static const Por::Util::UnitBuilderRef& Declare(const Por::Util::UnitBuilderRef& builder);

  ConsolidateIfExists(Por::Construction::UnitFactory& factory, Por::ErrorHandler* handler);
  ~ConsolidateIfExists() override;
  const Por::View::Unit& DefaultValue() const override;
};

class BatchOperation : public Definition {
 public:
  static const Common::String kClassName;
  static const Por::Util::UnitBuilderRef& Declare(const Por::Util::UnitBuilderRef& builder);

  BatchOperation(Por::Construction::UnitFactory& factory, Por::ErrorHandler* handler);
  ~BatchOperation() override;
  const Por::View::Unit& DefaultValue() const override;
};

}  // namespace Dml::Operation

#endif  // DML_OPERATION_DEFINITIONS_H_
