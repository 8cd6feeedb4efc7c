/*
 * Builds the unit form of the operation classes: shared helpers write traits and members into a
 * builder, and each class adds its own members. A constructor runs its class's Declare on a fresh
 * composite, wraps the resulting unit and points the default-value source at the class's default.
 * The first request for that default constructs another object of the class and keeps a copy of
 * its unit, so both come from the same Declare. A new class therefore needs a name, an instance, a
 * Declare and an entry in the registration at the end.
 */
#include "dml/operation_definitions.h"

#include "common/guid.h"
#include "common/por/in_memory_unit_factory.h"
#include "common/por/static_instance.h"
#include "common/por/unit.h"
#include "dml/construction_dynamic_context.h"

// Everything at namespace scope here is initialised while the library loads,
// in the order of this file: the member and trait names, then per class its
// name and its (constant-initialised) default-value instance, whose
// destruction is registered at that point; last the registration of the
// declarations, which uses the class names.

namespace Dml::Operation {

// A const at namespace scope is normally private to its file; the extern declarations in the
// included header give these names external linkage.
const Por::PropertyName kIdName("ID");
const Por::PropertyName kObjectName("Object");
const Por::PropertyName kKeyName("Key");
const Por::PropertyName kPatchName("Patch");
const Por::PropertyName kPatternName("Pattern");
const Por::PropertyName kOptionsName("Options");
const Por::PropertyName kOperationsName("Operations");
const Por::PropertyName kIsName("Is");
const Por::PropertyName kNilName("Nil");
const Por::PropertyName kPrimaryKeyName("PrimaryKey");

namespace {

using Por::Construction::UnitFactory;
using Por::Util::UnitBuilderRef;

constexpr Por::Guid kZeroGuid{};

// Appends the trait "Is" holding `className`.
const UnitBuilderRef& DeclareClass(const UnitBuilderRef& builder, const Common::String& className) {
  // End closes the trait and not the composite. The class chain relies on one composite holding
  // several traits with this same name.
  return builder.BeginTrait(kIsName).PutString(className).End();
}

// Appends the member `name` without a value: a nil unit marked "Nil".
const UnitBuilderRef& DeclareNilMember(const UnitBuilderRef& builder,
                                       const Por::PropertyName& name) {
  // The trait is opened while the property is still open, so it marks this member and not the
  // whole composite. The first End closes the trait, the second the property.
  return builder.BeginProperty(name).PutNil().BeginTrait(kNilName).PutNil().End().End();
}

// Appends Definition's declaration, the trait "Is" holding `className` and
// the nil `members` in order: the declaration of a derived class.
template <class... Names>
const UnitBuilderRef& DeclareDerived(const UnitBuilderRef& builder, const Common::String& className,
                                     const Names&... members) {
  // Definition's part goes first, so the traits run from base to derived: a CreateObject gets "Is"
  // with Dml::Operation::Definition, then the member "ID", then "Is" with
  // Dml::Operation::CreateObject.
  DeclareClass(Definition::Declare(builder), className);
  (DeclareNilMember(builder, members), ...);
  // The composite is still open here, which lets BatchOperation go on appending to it.
  return builder;
}

// The unit of a fresh object of the class that `declare` declares.
Por::UnitPtr BuildUnit(UnitFactory& factory, Declaration declare) {
  const UnitBuilderRef builder = Por::Util::MakeUnitBuilder(factory);
  // This End is the match of BeginComposite, so a Declare function has to leave the composite open
  // for it.
  declare(builder.BeginComposite()).End();
  return builder.TakeResult();
}

// The creator of class C's default-value instance: the unit of a fresh C
// made with the shared in-memory factory. Runs once per class, or a few
// times when threads race on the first DefaultValue.
template <class C>
Por::UnitPtr MakeDefault() {
  // The temporary C dies at the end of this statement, so the result has to be the copy that
  // ToUnit makes. C's constructor builds from Declare and passes on only the address of DefaultOf;
  // if it asked for the default value itself, this call would recurse.
  return C(Por::Construction::GetSharedUnitFactory(), nullptr).ToUnit();
}

// The default unit held by `instance`. Never null: MakeDefault returns a
// unit or throws.
template <Por::Util::StaticInstance& instance>
const Por::View::Unit& DefaultOf() {
  // Because the instance is a template argument, each class gets its own function without
  // parameters, whose plain address can be handed to SetDefaultValueSource.
  return *Por::Util::GetInstance(instance);
}

}  // namespace

// Definition.

const Common::String Definition::kClassName(u"Dml::Operation::Definition");

namespace {
// Only the address of MakeDefault is stored here, and constinit makes the compiler reject an
// initialiser that would need work at load time. The unit itself is built on the first
// GetInstance.
constinit Por::Util::StaticInstance definitionDefault(&MakeDefault<Definition>);
}  // namespace

const UnitBuilderRef& Definition::Declare(const UnitBuilderRef& builder) {
  // The first End closes "Nil", the second "PrimaryKey" and the last the property "ID". The member
  // carries "Nil" although it holds a guid, so the trait, not the kind of value, tells a reader
  // that it is unset.
  return DeclareClass(builder, kClassName)
      .BeginProperty(kIdName)
      .PutGuid(kZeroGuid)
      .BeginTrait(kNilName)
      .PutNil()
      .End()
      .BeginTrait(kPrimaryKeyName)
      .PutNil()
      .End()
      .End();
}

// BuildUnit runs before any part of the object exists, so a throw leaves nothing to undo. The
// temporary PlainObject carries unit, factory and handler to the protected constructor and lives
// only for that call.
Definition::Definition(UnitFactory& factory, Por::ErrorHandler* handler)
    : Definition(Por::PlainObject(BuildUnit(factory, &Declare), &factory, handler)) {}

Definition::Definition(const Por::PlainObject& object) : Por::BaseObject(object) {
  // For a derived object this setting is an interim one: the derived constructor's body runs later
  // and sets its own source.
  SetDefaultValueSource(&DefaultOf<definitionDefault>);
}

// Under the Itanium C++ ABI, the first virtual function defined outside the class body decides
// where the vtable is emitted; here that is this destructor.
Definition::~Definition() = default;

// Names the same instance as the source set in the constructor, so both routes lead to one unit.
// Change the two together.
const Por::View::Unit& Definition::DefaultValue() const { return DefaultOf<definitionDefault>(); }

// CreateObject.

const Common::String CreateObject::kClassName(u"Dml::Operation::CreateObject");

namespace {
constinit Por::Util::StaticInstance createObjectDefault(&MakeDefault<CreateObject>);
}  // namespace

const UnitBuilderRef& CreateObject::Declare(const UnitBuilderRef& builder) {
  // DeclareDerived brings in "ID", so the finished composite has two "Is" traits and the members
  // "ID" and "Object".
  return DeclareDerived(builder, kClassName, kObjectName);
}

// &Declare is looked up in the scope of CreateObject and finds its own static function. Without
// that function the name would quietly resolve to Definition::Declare, and the unit would lack
// "Object".
CreateObject::CreateObject(UnitFactory& factory, Por::ErrorHandler* handler)
    : Definition(Por::PlainObject(BuildUnit(factory, &Declare), &factory, handler)) {
  // This has to come after Definition's constructor, which installs its own source; otherwise the
  // object would be left with a default that has no "Object".
  SetDefaultValueSource(&DefaultOf<createObjectDefault>);
}

CreateObject::~CreateObject() = default;

const Por::View::Unit& CreateObject::DefaultValue() const {
  return DefaultOf<createObjectDefault>();
}

// UpdateObject.

const Common::String UpdateObject::kClassName(u"Dml::Operation::UpdateObject");

namespace {
// The template argument must name the class that uses the instance. Another operation class would
// compile as well, and UpdateObject would then hand out that class's default.
constinit Por::Util::StaticInstance updateObjectDefault(&MakeDefault<UpdateObject>);
}  // namespace

const UnitBuilderRef& UpdateObject::Declare(const UnitBuilderRef& builder) {
  // The fold in DeclareDerived works from left to right, so "Key" is appended before "Patch".
  return DeclareDerived(builder, kClassName, kKeyName, kPatchName);
}

UpdateObject::UpdateObject(UnitFactory& factory, Por::ErrorHandler* handler)
    : Definition(Por::PlainObject(BuildUnit(factory, &Declare), &factory, handler)) {
  SetDefaultValueSource(&DefaultOf<updateObjectDefault>);
}

UpdateObject::~UpdateObject() = default;

// A call through a Definition reference reaches this override; without it the caller would get
// Definition's default, with "ID" alone.
const Por::View::Unit& UpdateObject::DefaultValue() const {
  return DefaultOf<updateObjectDefault>();
}

// DeleteObject.

const Common::String DeleteObject::kClassName(u"Dml::Operation::DeleteObject");

namespace {
constinit Por::Util::StaticInstance deleteObjectDefault(&MakeDefault<DeleteObject>);
}  // namespace

const UnitBuilderRef& DeleteObject::Declare(const UnitBuilderRef& builder) {
  // An UpdateObject unit also holds "Key", so the last "Is" trait, not the presence of "Key",
  // tells the two operations apart.
  return DeclareDerived(builder, kClassName, kKeyName);
}

// Passing a PlainObject selects Definition's protected constructor. The public one would build its
// unit from Definition::Declare and lose this class's trait and member.
DeleteObject::DeleteObject(UnitFactory& factory, Por::ErrorHandler* handler)
    : Definition(Por::PlainObject(BuildUnit(factory, &Declare), &factory, handler)) {
  SetDefaultValueSource(&DefaultOf<deleteObjectDefault>);
}

DeleteObject::~DeleteObject() = default;

const Por::View::Unit& DeleteObject::DefaultValue() const {
  return DefaultOf<deleteObjectDefault>();
}

// UpdateByPattern.

const Common::String UpdateByPattern::kClassName(u"Dml::Operation::UpdateByPattern");

namespace {
constinit Por::Util::StaticInstance updateByPatternDefault(&MakeDefault<UpdateByPattern>);
}  // namespace

const UnitBuilderRef& UpdateByPattern::Declare(const UnitBuilderRef& builder) {
  // "Pattern" stands where UpdateObject has "Key"; "Patch" uses the same name object in both
  // classes.
  return DeclareDerived(builder, kClassName, kPatternName, kPatchName);
}

UpdateByPattern::UpdateByPattern(UnitFactory& factory, Por::ErrorHandler* handler)
    : Definition(Por::PlainObject(BuildUnit(factory, &Declare), &factory, handler)) {
  SetDefaultValueSource(&DefaultOf<updateByPatternDefault>);
}

UpdateByPattern::~UpdateByPattern() = default;

const Por::View::Unit& UpdateByPattern::DefaultValue() const {
  return DefaultOf<updateByPatternDefault>();
}

// DeleteByPattern.

const Common::String DeleteByPattern::kClassName(u"Dml::Operation::DeleteByPattern");

namespace {
constinit Por::Util::StaticInstance deleteByPatternDefault(&MakeDefault<DeleteByPattern>);
}  // namespace

const UnitBuilderRef& DeleteByPattern::Declare(const UnitBuilderRef& builder) {
  // "Options" is declared like the other members, so a reader of a fresh unit finds it present but
  // unset rather than missing.
  return DeclareDerived(builder, kClassName, kPatternName, kOptionsName);
}

DeleteByPattern::DeleteByPattern(UnitFactory& factory, Por::ErrorHandler* handler)
    : Definition(Por::PlainObject(BuildUnit(factory, &Declare), &factory, handler)) {
  SetDefaultValueSource(&DefaultOf<deleteByPatternDefault>);
}

DeleteByPattern::~DeleteByPattern() = default;

const Por::View::Unit& DeleteByPattern::DefaultValue() const {
  return DefaultOf<deleteByPatternDefault>();
}

// StoreOrUpdate.

const Common::String StoreOrUpdate::kClassName(u"Dml::Operation::StoreOrUpdate");

namespace {
constinit Por::Util::StaticInstance storeOrUpdateDefault(&MakeDefault<StoreOrUpdate>);
}  // namespace

const UnitBuilderRef& StoreOrUpdate::Declare(const UnitBuilderRef& builder) {
  // This class and the next three add the same single member as CreateObject. Their default units
  // differ only in the class name held by the last "Is" trait.
  return DeclareDerived(builder, kClassName, kObjectName);
}

StoreOrUpdate::StoreOrUpdate(UnitFactory& factory, Por::ErrorHandler* handler)
    : Definition(Por::PlainObject(BuildUnit(factory, &Declare), &factory, handler)) {
  SetDefaultValueSource(&DefaultOf<storeOrUpdateDefault>);
}

StoreOrUpdate::~StoreOrUpdate() = default;

const Por::View::Unit& StoreOrUpdate::DefaultValue() const {
  return DefaultOf<storeOrUpdateDefault>();
}

// StoreOrConsolidate.

const Common::String StoreOrConsolidate::kClassName(u"Dml::Operation::StoreOrConsolidate");

namespace {
// The classes with equal members still need an instance each, because the default unit also
// carries the class name.
constinit Por::Util::StaticInstance storeOrConsolidateDefault(&MakeDefault<StoreOrConsolidate>);
}  // namespace

const UnitBuilderRef& StoreOrConsolidate::Declare(const UnitBuilderRef& builder) {
  return DeclareDerived(builder, kClassName, kObjectName);
}

StoreOrConsolidate::StoreOrConsolidate(UnitFactory& factory, Por::ErrorHandler* handler)
    : Definition(Por::PlainObject(BuildUnit(factory, &Declare), &factory, handler)) {
  SetDefaultValueSource(&DefaultOf<storeOrConsolidateDefault>);
}

StoreOrConsolidate::~StoreOrConsolidate() = default;

const Por::View::Unit& StoreOrConsolidate::DefaultValue() const {
  return DefaultOf<storeOrConsolidateDefault>();
}

// CreateIfNotExist.

const Common::String CreateIfNotExist::kClassName(u"Dml::Operation::CreateIfNotExist");

namespace {
constinit Por::Util::StaticInstance createIfNotExistDefault(&MakeDefault<CreateIfNotExist>);
}  // namespace

const UnitBuilderRef& CreateIfNotExist::Declare(const UnitBuilderRef& builder) {
  return DeclareDerived(builder, kClassName, kObjectName);
}

// The factory that builds the unit also goes into the PlainObject, so later copies made by ToUnit
// come from the same factory.
CreateIfNotExist::CreateIfNotExist(UnitFactory& factory, Por::ErrorHandler* handler)
    : Definition(Por::PlainObject(BuildUnit(factory, &Declare), &factory, handler)) {
  SetDefaultValueSource(&DefaultOf<createIfNotExistDefault>);
}

CreateIfNotExist::~CreateIfNotExist() = default;

const Por::View::Unit& CreateIfNotExist::DefaultValue() const {
  return DefaultOf<createIfNotExistDefault>();
}

// ConsolidateIfExists.

const Common::String ConsolidateIfExists::kClassName(u"Dml::Operation::ConsolidateIfExists");

namespace {
constinit Por::Util::StaticInstance consolidateIfExistsDefault(&MakeDefault<ConsolidateIfExists>);
}  // namespace

const UnitBuilderRef& ConsolidateIfExists::Declare(const UnitBuilderRef& builder) {
  return DeclareDerived(builder, kClassName, kObjectName);
}

ConsolidateIfExists::ConsolidateIfExists(UnitFactory& factory, Por::ErrorHandler* handler)
    : Definition(Por::PlainObject(BuildUnit(factory, &Declare), &factory, handler)) {
  SetDefaultValueSource(&DefaultOf<consolidateIfExistsDefault>);
}

ConsolidateIfExists::~ConsolidateIfExists() = default;

const Por::View::Unit& ConsolidateIfExists::DefaultValue() const {
  return DefaultOf<consolidateIfExistsDefault>();
}

// BatchOperation.

const Common::String BatchOperation::kClassName(u"Dml::Operation::BatchOperation");

namespace {
constinit Por::Util::StaticInstance batchOperationDefault(&MakeDefault<BatchOperation>);
}  // namespace

const UnitBuilderRef& BatchOperation::Declare(const UnitBuilderRef& builder) {
  // With no member names the fold is empty, and DeclareDerived appends just Definition's part and
  // the class name. "Operations" is written out here because its default is an array, where
  // DeclareNilMember would put nil.
  return DeclareDerived(builder, kClassName)
      .BeginProperty(kOperationsName)
      .BeginArray()
      .BeginTrait(kNilName)
      .PutNil()
      .End()
      .End();
}

BatchOperation::BatchOperation(UnitFactory& factory, Por::ErrorHandler* handler)
    : Definition(Por::PlainObject(BuildUnit(factory, &Declare), &factory, handler)) {
  SetDefaultValueSource(&DefaultOf<batchOperationDefault>);
}

BatchOperation::~BatchOperation() = default;

const Por::View::Unit& BatchOperation::DefaultValue() const {
  return DefaultOf<batchOperationDefault>();
}

namespace {

// Enters the eleven declarations, after every class name above exists.
struct Registration {
  // Objects in one file are initialised from top to bottom, so this must stay below the class
  // names; moved up, it would read strings that are not yet constructed. The map needs no such
  // care, as it is created on first use. An exception that leaves this constructor during loading
  // ends the process through std::terminate.
  Registration() {
    RegisterDeclaration(Definition::kClassName, &Definition::Declare);
    RegisterDeclaration(CreateObject::kClassName, &CreateObject::Declare);
    RegisterDeclaration(UpdateObject::kClassName, &UpdateObject::Declare);
    RegisterDeclaration(DeleteObject::kClassName, &DeleteObject::Declare);
    RegisterDeclaration(UpdateByPattern::kClassName, &UpdateByPattern::Declare);
    RegisterDeclaration(DeleteByPattern::kClassName, &DeleteByPattern::Declare);
    RegisterDeclaration(StoreOrUpdate::kClassName, &StoreOrUpdate::Declare);
    RegisterDeclaration(StoreOrConsolidate::kClassName, &StoreOrConsolidate::Declare);
    RegisterDeclaration(CreateIfNotExist::kClassName, &CreateIfNotExist::Declare);
    RegisterDeclaration(ConsolidateIfExists::kClassName, &ConsolidateIfExists::Declare);
    // The compiler does not notice a missing entry: the class still works through its constructor,
    // but a lookup by name does not find it. If a name is entered twice, the later function
    // replaces the earlier one.
    RegisterDeclaration(BatchOperation::kClassName, &BatchOperation::Declare);
  }
};

// Nothing refers to this object. Its definition is what runs the constructor above at load, and
// without it this file would enter nothing in the map.
const Registration registration;

}  // namespace

}  // namespace Dml::Operation
