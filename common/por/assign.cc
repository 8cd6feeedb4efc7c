#include "common/por/assign.h"

#include <cstddef>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "catalogue/message_ids.h"
#include "common/error.h"
#include "common/guid.h"
#include "common/line_tag.h"
#include "common/localized_error.h"
#include "common/por/copy_unit.h"
#include "common/por/equality.h"
#include "common/por/internal/first_item.h"
#include "common/por/module_error.h"
#include "common/por/types_mismatch.h"
#include "common/por/value_tree.h"
#include "common/por/value_type.h"
#include "common/por/value_type_index.h"
#include "common/utf.h"

namespace Por::Util {
namespace {

// Hosts and stored errors recognise these failures by their tags.
constexpr char kFile[] = "common/por/assign";
constexpr Common::LineTag kPropertyNotFoundTag = Common::MakeLineTag(kFile, "Process", 94);
constexpr Common::LineTag kTypeMismatchTag = Common::MakeLineTag(kFile, "Apply", 178);
constexpr Common::LineTag kCannotBeAssignedTag =
    Common::MakeLineTag(kFile, "EnsureUnitsCanBeAssigned", 152);

constexpr uint32_t kPropertyNotFoundCode = 0x00FA0010;
constexpr uint32_t kTypeMismatchCode = 0x00FA0011;
constexpr uint32_t kCannotBeAssignedCode = 0x00FA0012;

[[noreturn]] void ThrowPropertyNotFound(const PropertyName& name) {
  throw ModuleError(
      Common::MakeLocalizedError(kPropertyNotFoundCode, Catalogue::kAssignedPropertyNotFound,
                                 {Common::FromUtf8(name.GetText())}, kPropertyNotFoundTag));
}

[[noreturn]] void ThrowTypeMismatch(ValueTypeIndex target, ValueTypeIndex source) {
  throw ModuleError(Common::MakeLocalizedError(kTypeMismatchCode, Catalogue::kAssignedTypeMismatch,
                                               {GetValueTypeName(source), GetValueTypeName(target)},
                                               kTypeMismatchTag));
}

// What the two passes do in the cells of the type matrix. The check pass
// changes nothing; the perform pass records what to write. Both meet the
// same cells in the same order, so a perform pass that follows a successful
// check meets no refusal.
class AssignStrategy {
 public:
  virtual ~AssignStrategy() = default;

  // Called once for an array target, before the source's elements.
  virtual void PrepareArray(Construction::ArrayValue& target) = 0;
  // Called for every element of the source array, in order.
  virtual void AddElement(Construction::ArrayValue& target, const View::Unit& element) = 0;
  // Called once for an array target, after the last source element.
  virtual void FinishArray(Construction::ArrayValue& target) = 0;
  // Called for every source property that has a same-named target property,
  // before the two property units are assigned.
  virtual void AssignProperty(Construction::Property& target, const View::Property& source) = 0;
  // True for the pass that writes values.
  virtual bool Writes() const = 0;
};

class CheckAssignStrategy final : public AssignStrategy {
 public:
  void PrepareArray(Construction::ArrayValue&) override {}
  void AddElement(Construction::ArrayValue&, const View::Unit&) override {}
  void FinishArray(Construction::ArrayValue&) override {}
  void AssignProperty(Construction::Property& target, const View::Property& source) override {
    EnsureUnitsCanBeAssigned(source.GetUnit(), target.GetUnit());
  }
  bool Writes() const override { return false; }
};

// A value to set, with the target it goes to.
template <class T>
struct ValueWrite {
  Modification::ScalarValue<T>* target;
  T value;
};
template <class T>
struct ComplexWrite {
  Modification::ComplexValue<T>* target;
  T value;
};
using PendingWrite =
    std::variant<ValueWrite<bool>, ValueWrite<unsigned char>, ValueWrite<signed char>,
                 ValueWrite<unsigned short>, ValueWrite<short>, ValueWrite<unsigned int>,
                 ValueWrite<int>, ValueWrite<unsigned long long>, ValueWrite<long long>,
                 ValueWrite<double>, ComplexWrite<Blob>, ComplexWrite<Guid>,
                 ComplexWrite<Common::String>, ComplexWrite<Common::Error>>;

// The perform pass reads the whole source first and writes afterwards: it
// records every value (complex ones copied) and makes the copies of every
// source array's elements, and only then sets the values and replaces the
// arrays' elements. A source that lives inside the target (or holds it) is
// therefore read whole before anything of it is changed or destroyed, and
// the target becomes what the source was when the call began. A failure
// while the copies are made (memory) leaves the target unchanged.
//
// The targets written are reached from the top target through composite
// properties only, never through an array element, so no write lands in an
// array whose elements another write replaces.
class PerformAssignStrategy final : public AssignStrategy {
 public:
  explicit PerformAssignStrategy(Construction::UnitFactory& factory) : factory_(factory) {}

  void PrepareArray(Construction::ArrayValue& target) override {
    arrays_.push_back(ArrayReplacement{&target, copies_.size(), copies_.size()});
  }
  void AddElement(Construction::ArrayValue&, const View::Unit& element) override {
    copies_.push_back(CopyUnit(element, factory_));
  }
  void FinishArray(Construction::ArrayValue&) override { arrays_.back().end = copies_.size(); }
  // The property's traits were checked by the check pass, and assignment
  // changes no trait, so nothing is left to check here.
  void AssignProperty(Construction::Property&, const View::Property&) override {}
  bool Writes() const override { return true; }

  template <class T>
  void Record(Modification::ScalarValue<T>& target, T value) {
    writes_.emplace_back(ValueWrite<T>{&target, value});
  }
  template <class T>
  void Record(Modification::ComplexValue<T>& target, const T& value) {
    writes_.emplace_back(ComplexWrite<T>{&target, value});
  }

  // Writes what was recorded. Only the holders' own Set and PushBack can
  // still fail here (memory), leaving the target partly assigned.
  void Apply() {
    for (PendingWrite& write : writes_) {
      std::visit([](auto& pending) { pending.target->Set(pending.value); }, write);
    }
    for (const ArrayReplacement& array : arrays_) {
      array.target->Clear();
      for (size_t i = array.first; i < array.end; ++i)
        array.target->PushBack(std::move(copies_[i]));
    }
  }

 private:
  struct ArrayReplacement {
    Construction::ArrayValue* target;
    size_t first;  // its new elements: copies_[first, end)
    size_t end;
  };

  Construction::UnitFactory& factory_;
  std::vector<PendingWrite> writes_;
  std::vector<ArrayReplacement> arrays_;
  std::vector<UnitPtr> copies_;
};

// One pass over a (target, source) pair and everything below it. Composites
// are descended with a stack of their own instead of recursion: each open
// composite remembers which of its source properties comes next, and the
// properties of all open composites share one vector, the innermost last.
// The order is that of a recursive walk: a property's subtree is finished
// before the next property is looked at.
class AssignPass {
 public:
  explicit AssignPass(AssignStrategy& strategy, PerformAssignStrategy* recorder = nullptr)
      : strategy_(strategy), recorder_(recorder) {}

  void Run(Construction::Unit& target, const View::Unit& source) {
    Apply(target, source);
    while (!open_.empty()) {
      OpenComposite& top = open_.back();
      if (top.next == properties_.size()) {
        properties_.resize(top.first);
        open_.pop_back();
        continue;
      }
      Construction::CompositeValue& composite = *top.target;
      const View::Property& property = *properties_[top.next++];
      Process(composite, property);  // may open a composite: `top` is stale now
    }
  }

 private:
  struct OpenComposite {
    Construction::CompositeValue* target;
    size_t first;  // its source properties: properties_[first, ...)
    size_t next;   // the next one to assign
  };

  // Assigns one source property to the target property of the same name.
  void Process(Construction::CompositeValue& target, const View::Property& source) {
    Detail::FirstItem<Construction::Property> found;
    if (!target.Find(source.GetName(), found)) ThrowPropertyNotFound(source.GetName());
    strategy_.AssignProperty(*found.found, source);
    Apply(found.found->GetUnit(), source.GetUnit());
  }

  // The cell of the type matrix for the two units' value types.
  void Apply(Construction::Unit& target, const View::Unit& source) {
    Construction::Dispatch(target, [&](auto& targetValue) {
      View::Dispatch(source, [&](const auto& sourceValue) { Cell(targetValue, sourceValue); });
    });
  }

  template <class Target, class Source>
  void Cell(Target&, const Source&) {
    ThrowTypeMismatch(Detail::InterfaceIndex<Target>, Detail::InterfaceIndex<Source>);
  }
  void Cell(Construction::NilValue&, const View::NilValue&) {}
  template <class T>
  void Cell(Construction::ScalarValue<T>& target, const View::ScalarValue<T>& source) {
    if (recorder_ != nullptr) recorder_->Record<T>(target, source.Get());
  }
  template <class T>
  void Cell(Construction::ComplexValue<T>& target, const View::ComplexValue<T>& source) {
    if (recorder_ != nullptr) recorder_->Record<T>(target, source.Get());
  }
  void Cell(Construction::ArrayValue& target, const View::ArrayValue& source) {
    strategy_.PrepareArray(target);
    auto copier = MakeItemProcessor<const View::Unit>([&](const View::Unit& element) {
      strategy_.AddElement(target, element);
      return false;
    });
    if (strategy_.Writes()) source.ForEach(copier);
    strategy_.FinishArray(target);
  }
  void Cell(Construction::CompositeValue& target, const View::CompositeValue& source) {
    const size_t first = properties_.size();
    auto filter = MakeItemProcessor<const View::Property>([&](const View::Property& property) {
      properties_.push_back(&property);
      return false;
    });
    source.ForEach(filter);
    if (properties_.size() == first) return;
    open_.push_back(OpenComposite{&target, first, first});
  }

  AssignStrategy& strategy_;
  PerformAssignStrategy* recorder_;  // the perform pass's records; null in the check pass
  std::vector<OpenComposite> open_;
  std::vector<const View::Property*> properties_;
};

// Finds, among the traits of a unit named like a source trait, one whose
// unit is equal to the source trait's.
bool HasEqualTrait(const View::Traits& traits, const View::Trait& wanted) {
  bool found = false;
  auto finder = MakeItemProcessor<const View::Trait>([&](const View::Trait& candidate) {
    found = AreUnitsEqual(candidate.GetUnit(), wanted.GetUnit());
    return found;
  });
  traits.ForEachNamed(wanted.GetName(), finder);
  return found;
}

}  // namespace

void EnsureUnitsCanBeAssigned(const View::Unit& source, const View::Unit& target) {
  // The inclusion walk of AreTraitsIncluded, done here so that the error can
  // name the first trait without a partner.
  const View::Traits& targetTraits = target.GetTraits();
  const View::Trait* missing = nullptr;
  auto sourceProcessor = MakeItemProcessor<const View::Trait>([&](const View::Trait& trait) {
    if (HasEqualTrait(targetTraits, trait)) return false;
    missing = &trait;
    return true;
  });
  source.GetTraits().ForEach(sourceProcessor);
  if (missing == nullptr) return;
  throw ModuleError(Common::MakeLocalizedError(
      kCannotBeAssignedCode, Catalogue::kUnitsCannotBeAssigned,
      {Common::FromUtf8(missing->GetName().GetText())}, kCannotBeAssignedTag));
}

void AssignUnit(Construction::Unit& target, const View::Unit& source,
                Construction::UnitFactory& factory) {
  EnsureUnitsCanBeAssigned(source, target);
  CheckAssignStrategy check;
  AssignPass(check).Run(target, source);
  // A unit assigned to itself is already what it would become.
  if (static_cast<const View::Unit*>(&target) == &source) return;
  PerformAssignStrategy perform(factory);
  AssignPass(perform, &perform).Run(target, source);
  perform.Apply();
}

}  // namespace Por::Util
