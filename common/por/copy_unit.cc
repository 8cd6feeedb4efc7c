#include "common/por/copy_unit.h"

#include <cstddef>
#include <memory>
#include <memory_resource>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/por/internal/in_memory_identity.h"
#include "common/por/tree_depth.h"
#include "common/por/value_tree.h"

namespace Por::Util {
namespace {

// The first Detail::kRecursiveLevels levels are copied by plain recursion;
// a subtree that starts deeper is copied by DeepCopier, which keeps its own
// stack on the heap.

UnitPtr CopyAt(const View::Unit& source, Construction::UnitFactory& factory, size_t level);

// A part of a source unit that DeepCopier copies after the unit's value: an
// array element, a property or a trait, in that order.
struct SourcePart {
  enum Kind : unsigned char { kElement, kProperty, kTrait };
  const View::Unit* unit;
  const PropertyName* name;  // properties and traits
  Kind kind;
};
using SourceParts = std::pmr::vector<SourcePart>;

// Fills a new array with copies of the source elements, in order.
class ArrayValueFitter final : public ItemProcessor<const View::Unit> {
 public:
  ArrayValueFitter(Construction::UnitFactory& factory, Construction::ArrayValue& target,
                   size_t level)
      : factory_(factory), target_(target), level_(level) {}
  bool Process(const View::Unit& element) override {
    target_.PushBack(CopyAt(element, factory_, level_));
    return false;
  }

 private:
  Construction::UnitFactory& factory_;
  Construction::ArrayValue& target_;
  size_t level_;
};

// Fills a new composite with copies of the source properties.
class CompositeValueFitter final : public ItemProcessor<const View::Property> {
 public:
  CompositeValueFitter(Construction::UnitFactory& factory, Construction::CompositeValue& target,
                       size_t level)
      : factory_(factory), target_(target), level_(level) {}
  bool Process(const View::Property& property) override {
    target_.Set(
        factory_.CreateProperty(property.GetName(), CopyAt(property.GetUnit(), factory_, level_)));
    return false;
  }

 private:
  Construction::UnitFactory& factory_;
  Construction::CompositeValue& target_;
  size_t level_;
};

// Adds copies of the source traits, in order, to the new unit's traits. The
// new unit's trait set is fetched per trait, not up front: most units carry
// none, and then the copy makes no call on it.
class TraitsFitter final : public ItemProcessor<const View::Trait> {
 public:
  TraitsFitter(Construction::UnitFactory& factory, Construction::Unit& target, size_t level)
      : factory_(factory), target_(target), level_(level) {}
  bool Process(const View::Trait& trait) override {
    target_.GetTraits().Add(
        factory_.CreateTrait(trait.GetName(), CopyAt(trait.GetUnit(), factory_, level_)));
    return false;
  }

 private:
  Construction::UnitFactory& factory_;
  Construction::Unit& target_;
  size_t level_;
};

// Creates the value part of the copy, one handler per value type. The
// children of an array or composite are copied at once, one level deeper,
// or, when `parts` is given, only collected there for DeepCopier.
class UnitValueCopier final : public View::UnitReader {
 public:
  UnitValueCopier(Construction::UnitFactory& factory, size_t level, SourceParts* parts)
      : factory_(factory), level_(level), parts_(parts) {}

  void Visit(const View::NilValue&) override { result = factory_.CreateNil(); }
  void Visit(const View::ScalarValue<bool>& v) override {
    result = factory_.CreateBoolean(v.Get());
  }
  void Visit(const View::ScalarValue<unsigned char>& v) override {
    result = factory_.CreateByte(v.Get());
  }
  void Visit(const View::ScalarValue<signed char>& v) override {
    result = factory_.CreateSByte(v.Get());
  }
  void Visit(const View::ScalarValue<unsigned short>& v) override {
    result = factory_.CreateWord(v.Get());
  }
  void Visit(const View::ScalarValue<short>& v) override { result = factory_.CreateSWord(v.Get()); }
  void Visit(const View::ScalarValue<unsigned int>& v) override {
    result = factory_.CreateDWord(v.Get());
  }
  void Visit(const View::ScalarValue<int>& v) override { result = factory_.CreateSDWord(v.Get()); }
  void Visit(const View::ScalarValue<unsigned long long>& v) override {
    result = factory_.CreateQWord(v.Get());
  }
  void Visit(const View::ScalarValue<long long>& v) override {
    result = factory_.CreateSQWord(v.Get());
  }
  void Visit(const View::ScalarValue<double>& v) override {
    result = factory_.CreateDouble(v.Get());
  }
  void Visit(const View::ComplexValue<Blob>& v) override { result = factory_.CreateBlob(v.Get()); }
  void Visit(const View::ComplexValue<Guid>& v) override { result = factory_.CreateGuid(v.Get()); }
  void Visit(const View::ComplexValue<Common::String>& v) override {
    result = factory_.CreateString(v.Get().data(), v.Get().size());
  }
  void Visit(const View::ComplexValue<Common::Error>& v) override {
    result = factory_.CreateError(v.Get());
  }
  void Visit(const View::ArrayValue& source) override {
    result = factory_.CreateArray();
    array = Construction::GetIf<Construction::ArrayValue>(*result);
    if (parts_ != nullptr) {
      auto collect = MakeItemProcessor<const View::Unit>([this](const View::Unit& element) {
        parts_->push_back(SourcePart{&element, nullptr, SourcePart::kElement});
        return false;
      });
      source.ForEach(collect);
      return;
    }
    ArrayValueFitter fitter(factory_, *array, level_ + 1);
    source.ForEach(fitter);
  }
  void Visit(const View::CompositeValue& source) override {
    result = factory_.CreateComposite();
    composite = Construction::GetIf<Construction::CompositeValue>(*result);
    if (parts_ != nullptr) {
      auto collect =
          MakeItemProcessor<const View::Property>([this](const View::Property& property) {
            parts_->push_back(
                SourcePart{&property.GetUnit(), &property.GetName(), SourcePart::kProperty});
            return false;
          });
      source.ForEach(collect);
      return;
    }
    CompositeValueFitter fitter(factory_, *composite, level_ + 1);
    source.ForEach(fitter);
  }

  UnitPtr result;
  Construction::ArrayValue* array = nullptr;
  Construction::CompositeValue* composite = nullptr;

 private:
  Construction::UnitFactory& factory_;
  size_t level_;
  SourceParts* parts_;
};

// Copies one unit by recursion: its value, then its traits.
class UnitCopier final : public ItemProcessor<const View::Unit> {
 public:
  UnitCopier(Construction::UnitFactory& factory, size_t level) : factory_(factory), level_(level) {}
  bool Process(const View::Unit& source) override {
    UnitValueCopier values(factory_, level_, nullptr);
    source.Accept(values);
    TraitsFitter traits(factory_, *values.result, level_ + 1);
    source.GetTraits().ForEach(traits);
    result = std::move(values.result);
    return false;
  }
  UnitPtr result;

 private:
  Construction::UnitFactory& factory_;
  size_t level_;
};

// Copies a deep subtree without recursion. Every unit of the copy whose
// source has parts stays open on a stack until its parts are copied and put
// into it; the parts of all open units share one vector, the innermost
// last. A part goes into its new parent once it is complete, so that a trait
// is added (and placed in its set's order) with its whole unit. The order of
// the factory calls is that of the recursive copy.
class DeepCopier {
 public:
  explicit DeepCopier(Construction::UnitFactory& factory) : factory_(factory) {}

  UnitPtr Copy(const View::Unit& source) {
    OpenUnit root = Start(source, SourcePart{});
    if (root.first == parts_.size()) return std::move(root.result);
    open_.push_back(std::move(root));
    for (;;) {
      OpenUnit& top = open_.back();
      if (top.next < parts_.size()) {
        const SourcePart part = parts_[top.next++];
        OpenUnit copy = Start(*part.unit, part);
        if (copy.first == parts_.size()) {
          PutInto(top, part, std::move(copy.result));
        } else {
          open_.push_back(std::move(copy));
        }
        continue;
      }
      OpenUnit done = std::move(top);
      open_.pop_back();
      if (open_.empty()) return std::move(done.result);
      parts_.resize(done.first);
      PutInto(open_.back(), done.as, std::move(done.result));
    }
  }

 private:
  struct OpenUnit {
    UnitPtr result;
    Construction::ArrayValue* array;
    Construction::CompositeValue* composite;
    size_t first;   // its source parts: parts_[first, ...), the innermost last
    size_t next;    // the next one to copy
    SourcePart as;  // what it is to its parent
  };

  // Makes the copy of `source`'s value and collects its parts.
  OpenUnit Start(const View::Unit& source, const SourcePart& as) {
    const size_t first = parts_.size();
    UnitValueCopier values(factory_, 0, &parts_);
    source.Accept(values);
    auto collect = MakeItemProcessor<const View::Trait>([this](const View::Trait& trait) {
      parts_.push_back(SourcePart{&trait.GetUnit(), &trait.GetName(), SourcePart::kTrait});
      return false;
    });
    source.GetTraits().ForEach(collect);
    return OpenUnit{std::move(values.result), values.array, values.composite, first, first, as};
  }

  void PutInto(OpenUnit& parent, const SourcePart& part, UnitPtr&& copy) {
    switch (part.kind) {
      case SourcePart::kElement:
        parent.array->PushBack(std::move(copy));
        return;
      case SourcePart::kProperty:
        parent.composite->Set(factory_.CreateProperty(*part.name, std::move(copy)));
        return;
      case SourcePart::kTrait:
        parent.result->GetTraits().Add(factory_.CreateTrait(*part.name, std::move(copy)));
        return;
    }
  }

  Construction::UnitFactory& factory_;
  // The first parts and open units live in this buffer; more take heap
  // blocks of growing sizes, all released with the copier.
  std::byte buffer_[1024];
  std::pmr::monotonic_buffer_resource arena_{buffer_, sizeof buffer_};
  SourceParts parts_{&arena_};
  std::pmr::vector<OpenUnit> open_{&arena_};
};

// Copies one of our units with our own factory (the fast path,
// internal/in_memory_identity.h): the new units are made as the factory makes them,
// without a virtual call per unit and property, and each container is sized
// once. The order of the parts, and the copy, are those of UnitCopier.
class InMemoryCopier {
 public:
  template <class H>
  static UnitPtr Unit(const View::Unit& source, Construction::UnitFactory& factory, size_t level) {
    const Object<H>& object = Por::Detail::AsObject<H>(source);
    UnitPtr copy = Value(object.Value(), factory, level + 1);
    if (!object.TraitSet().IsEmpty()) {
      TraitsFitter traits(factory, *copy, level + 1);
      object.TraitSet().ForEach(traits);
    }
    return copy;
  }

 private:
  // `level` is that of the elements and property units.
  static UnitPtr Value(const NilValueHolder&, Construction::UnitFactory&, size_t) {
    return UnitPtr(new Object<NilValueHolder>());
  }
  template <class T>
  static UnitPtr Value(const ScalarValueHolder<T>& value, Construction::UnitFactory&, size_t) {
    return UnitPtr(new Object<ScalarValueHolder<T>>(value.ScalarValueHolder<T>::Get()));
  }
  template <class T>
  static UnitPtr Value(const ComplexValueHolder<T>& value, Construction::UnitFactory& factory,
                       size_t) {
    // An error is copied deeply by the factory (see CreateError).
    if constexpr (std::is_same_v<T, Common::Error>) {
      return factory.CreateError(value.Get());
    } else {
      return UnitPtr(new Object<ComplexValueHolder<T>>(value.ComplexValueHolder<T>::Get()));
    }
  }
  static UnitPtr Value(const ArrayValueHolder& value, Construction::UnitFactory& factory,
                       size_t level) {
    auto copy = std::make_unique<Object<ArrayValueHolder>>();
    ArrayValueHolder& array = copy->Value();
    const std::vector<UnitPtr>& elements = value.Elements();
    array.Reserve(elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
      Por::Detail::PrefetchElements(elements, i);
      array.ArrayValueHolder::PushBack(CopyAt(*elements[i], factory, level));
    }
    return copy;
  }
  static UnitPtr Value(const CompositeValueHolder& value, Construction::UnitFactory& factory,
                       size_t level) {
    auto copy = std::make_unique<Object<CompositeValueHolder>>();
    CompositeValueHolder& composite = copy->Value();
    const std::vector<PropertyPtr>& properties = value.Properties();
    composite.Reserve(properties.size());
    for (size_t i = 0; i < properties.size(); ++i) {
      Por::Detail::PrefetchProperties(properties, i);
      const Por::Detail::PropertyParts parts = Por::Detail::PartsOf(*properties[i]);
      UnitPtr unit = CopyAt(*parts.unit, factory, level);
      // In the source's name order, so each one appends.
      composite.AppendInOrder(PropertyPtr(new PropertyHolder(*parts.name, std::move(unit))));
    }
    return copy;
  }
};

UnitPtr CopyAt(const View::Unit& source, Construction::UnitFactory& factory, size_t level) {
  if (level >= Detail::kRecursiveLevels) return DeepCopier(factory).Copy(source);
  if (Por::Detail::IsInMemoryFactory(factory)) {
    if (const ValueTypeIndex index = Por::Detail::InMemoryIndex(source);
        index != Por::Detail::kForeignUnit) {
      return Por::Detail::WithHolderType(index, [&](auto type) {
        return InMemoryCopier::Unit<typename decltype(type)::type>(source, factory, level);
      });
    }
  }
  UnitCopier copier(factory, level);
  copier.Process(source);
  return std::move(copier.result);
}

}  // namespace

UnitPtr CopyUnit(const View::Unit& source, Construction::UnitFactory& factory) {
  return CopyAt(source, factory, 0);
}

}  // namespace Por::Util
