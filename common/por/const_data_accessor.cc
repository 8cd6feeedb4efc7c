#include "common/por/const_data_accessor.h"

#include <utility>
#include <vector>

#include "catalogue/message_ids.h"
#include "common/line_tag.h"
#include "common/localized_error.h"
#include "common/por/copy_unit.h"
#include "common/por/internal/first_item.h"
#include "common/por/module_error.h"
#include "common/por/unit_printer.h"
#include "common/por/value_tree.h"
#include "common/utf.h"

namespace Por {
namespace View {

void ForEachArrayElementVisitor::Visit(const ArrayValue& array) { array.ForEach(processor_); }

}  // namespace View

namespace Util {
namespace {

constexpr char kFile[] = "common/por/const_data_accessor";
// Both tags go with the same error code; the tag and the message tell whether the accessor knew
// its root.
constexpr Common::LineTag kMissingMemberInTreeTag =
    Common::MakeLineTag(kFile, "EnsureUnitIsValid", 122);
constexpr Common::LineTag kMissingMemberTag = Common::MakeLineTag(kFile, "EnsureUnitIsValid", 125);
constexpr uint32_t kMissingMemberCode = 0x00FA0020;

// Lenient: counts an array's elements; other types leave 0.
class ArrayMeter final : public View::NullVisitor {
 public:
  using View::NullVisitor::Visit;
  void Visit(const View::ArrayValue& array) override { size = array.GetSize(); }
  size_t size = 0;
};

// Lenient: element by index of a read-only array; other types leave null.
class ConstArrayReader final : public View::NullVisitor {
 public:
  explicit ConstArrayReader(size_t index) : index_(index) {}
  using View::NullVisitor::Visit;
  void Visit(const View::ArrayValue& array) override { array.ProcessAt(index_, resolver); }
  Detail::FirstItem<const View::Unit> resolver;

 private:
  size_t index_;
};

// Lenient: element by index of a constructible array; other types leave null.
class ArrayReader final : public Construction::NullVisitor {
 public:
  explicit ArrayReader(size_t index) : index_(index) {}
  using Construction::NullVisitor::Visit;
  void Visit(Construction::ArrayValue& array) override { array.ProcessAt(index_, resolver); }
  Detail::FirstItem<Construction::Unit> resolver;

 private:
  size_t index_;
};

// Lenient: appends an owned unit to an array; other types keep it, and it is
// destroyed with the visitor.
class AddConstructionUnit final : public Construction::NullVisitor {
 public:
  explicit AddConstructionUnit(UnitPtr element) : element_(std::move(element)) {}
  using Construction::NullVisitor::Visit;
  void Visit(Construction::ArrayValue& array) override { array.PushBack(std::move(element_)); }

 private:
  UnitPtr element_;
};

// Strict: finds a property of a read-only composite.
class ConstCompositeReader final : public View::TypeMismatchThrowingVisitor {
 public:
  explicit ConstCompositeReader(const PropertyName& name)
      : View::TypeMismatchThrowingVisitor(kCompositeIndex), name_(name) {}
  using View::TypeMismatchThrowingVisitor::Visit;
  void Visit(const View::CompositeValue& composite) override { composite.Find(name_, resolver); }
  Detail::FirstItem<const View::Property> resolver;  // the ConstPropertyResolver

 private:
  const PropertyName& name_;
};

// Strict: finds a property of a constructible composite.
class CompositeReader final : public Construction::CompositeVisitor {
 public:
  explicit CompositeReader(const PropertyName& name) : name_(name) {}
  using Construction::CompositeVisitor::Visit;
  void Visit(Construction::CompositeValue& composite) override { composite.Find(name_, resolver); }
  Detail::FirstItem<Construction::Property> resolver;  // the PropertyResolver

 private:
  const PropertyName& name_;
};

// Strict: owns the property until a composite takes it. For any other unit the base throws, and
// the property is destroyed with the visitor during unwinding.
class AddPropertyVisitor final : public Construction::CompositeVisitor {
 public:
  explicit AddPropertyVisitor(PropertyPtr property) : property_(std::move(property)) {}
  using Construction::CompositeVisitor::Visit;
  void Visit(Construction::CompositeValue& composite) override {
    composite.Set(std::move(property_));
  }

 private:
  PropertyPtr property_;
};

class DeletePropertyByName final : public Construction::CompositeVisitor {
 public:
  explicit DeletePropertyByName(const PropertyName& name) : name_(name) {}
  using Construction::CompositeVisitor::Visit;
  void Visit(Construction::CompositeValue& composite) override { composite.Remove(name_); }

 private:
  const PropertyName& name_;
};

}  // namespace

size_t GetArraySize(const View::Unit& unit) {
  // The meter starts at 0, so an empty array and a unit that is no array give the same answer.
  ArrayMeter meter;
  unit.Accept(meter);
  return meter.size;
}

const View::Unit* GetArrayElement(const View::Unit& unit, size_t index) {
  ConstArrayReader reader(index);
  unit.Accept(reader);
  return reader.resolver.found;
}

Construction::Unit* GetConstructionArrayElement(Construction::Unit& unit, size_t index) {
  ArrayReader reader(index);
  // The cast makes the argument a UnitBuilder, so that Accept offers the constructible values
  // ArrayReader's handler takes.
  unit.Accept(static_cast<Construction::UnitBuilder&>(reader));
  return reader.resolver.found;
}

void AppendArrayElement(Construction::Unit& unit, UnitPtr element) {
  AddConstructionUnit adder(std::move(element));
  unit.Accept(static_cast<Construction::UnitBuilder&>(adder));
}

void ForEachArrayElement(const View::Unit& unit, ItemProcessor<const View::Unit>& processor) {
  View::ForEachArrayElementVisitor visitor(processor);
  unit.Accept(visitor);
}

const View::Property* FindProperty(const View::Unit& unit, const PropertyName& name) {
  ConstCompositeReader reader(name);
  unit.Accept(reader);
  return reader.resolver.found;
}

Construction::Property* FindProperty(Construction::Unit& unit, const PropertyName& name) {
  CompositeReader reader(name);
  unit.Accept(static_cast<Construction::UnitBuilder&>(reader));
  return reader.resolver.found;
}

void AddProperty(Construction::Unit& unit, PropertyPtr property) {
  AddPropertyVisitor adder(std::move(property));
  unit.Accept(static_cast<Construction::UnitBuilder&>(adder));
}

void AddPropertyWithUnit(Construction::Unit& unit, const PropertyName& name, UnitPtr element,
                         Construction::UnitFactory& factory) {
  // The property is made before the unit's type is looked at, so `element` is consumed even when
  // the unit is no composite and the call throws.
  AddProperty(unit, factory.CreateProperty(name, std::move(element)));
}

void AddPropertyCopy(Construction::Unit& unit, const PropertyName& name, const View::Unit& source,
                     Construction::UnitFactory& factory) {
  // The deep copy is finished before the composite changes, so `source` may be a part of `unit`
  // itself, even the value being replaced. For a unit that is no composite the copy is made first
  // and then discarded.
  AddPropertyWithUnit(unit, name, CopyUnit(source, factory), factory);
}

void DeleteProperty(Construction::Unit& unit, const PropertyName& name) {
  DeletePropertyByName deleter(name);
  unit.Accept(static_cast<Construction::UnitBuilder&>(deleter));
}

void AddTrait(Construction::Unit& unit, const PropertyName& name, UnitPtr value,
              Construction::UnitFactory& factory) {
  // Traits are reached through the unit itself, so this needs no visitor and no type check.
  unit.GetTraits().Add(factory.CreateTrait(name, std::move(value)));
}

void AddNilTrait(Construction::Unit& unit, const PropertyName& name,
                 Construction::UnitFactory& factory) {
  AddTrait(unit, name, factory.CreateNil(), factory);
}

ConstDataAccessor ConstDataAccessor::operator[](const PropertyName& name) const {
  // Once a name was missed, later names are ignored, so the error reports the first break in the
  // chain. An accessor made from a null unit also ends here and keeps its empty name.
  if (unit_ == nullptr) return *this;
  const View::Unit* member = FindMember(unit_, name);
  if (member != nullptr) return ConstDataAccessor(root_, member, missing_);
  // The root travels along, so an error raised further down the chain can still print the whole
  // tree.
  return ConstDataAccessor(root_, nullptr, name);
}

const View::Unit& ConstDataAccessor::Get() const {
  EnsureUnitIsValid(*this);
  return *unit_;
}

void EnsureUnitIsValid(const ConstDataAccessor& accessor) {
  if (accessor.TryGet() != nullptr) return;
  // The message is put together only after the early return, so a successful Get costs a null test
  // and does not print the tree.
  std::vector<Common::String> arguments{Common::FromUtf8(accessor.GetMissingName().GetText())};
  if (accessor.GetRoot() == nullptr) {
    throw ModuleError(Common::MakeLocalizedError(kMissingMemberCode, Catalogue::kMissingMember,
                                                 arguments, kMissingMemberTag));
  }
  // The order of the arguments matters to the message: the name first, the printed tree second.
  arguments.push_back(Common::FromUtf8(PrintUnitToString(*accessor.GetRoot())));
  throw ModuleError(Common::MakeLocalizedError(kMissingMemberCode, Catalogue::kMissingMemberInTree,
                                               arguments, kMissingMemberInTreeTag));
}

}  // namespace Util
}  // namespace Por
