#include "common/por/copy_unit.h"

#include <utility>

#include "common/por/const_data_accessor.h"
#include "common/por/value_tree.h"

namespace Por::Util {
namespace {

// Fills a new array with copies of the source elements, in order.
class ArrayValueFitter final : public ItemProcessor<const View::Unit> {
 public:
  ArrayValueFitter(Construction::UnitFactory& factory, Construction::ArrayValue& target)
      : factory_(factory), target_(target) {}
  bool Process(const View::Unit& element) override {
    target_.PushBack(CopyUnit(element, factory_));
    return false;
  }

 private:
  Construction::UnitFactory& factory_;
  Construction::ArrayValue& target_;
};

// Fills a new composite with copies of the source properties.
class CompositeValueFitter final : public ItemProcessor<const View::Property> {
 public:
  CompositeValueFitter(Construction::UnitFactory& factory, Construction::CompositeValue& target)
      : factory_(factory), target_(target) {}
  bool Process(const View::Property& property) override {
    target_.Set(factory_.CreateProperty(property.GetName(), CopyUnit(property.GetUnit(), factory_)));
    return false;
  }

 private:
  Construction::UnitFactory& factory_;
  Construction::CompositeValue& target_;
};

// Adds copies of the source traits, in order, to the new unit's traits. The
// new unit's trait set is fetched per trait, not up front: most units carry
// none, and then the copy makes no call on it.
class TraitsFitter final : public ItemProcessor<const View::Trait> {
 public:
  TraitsFitter(Construction::UnitFactory& factory, Construction::Unit& target)
      : factory_(factory), target_(target) {}
  bool Process(const View::Trait& trait) override {
    target_.GetTraits().Add(factory_.CreateTrait(trait.GetName(), CopyUnit(trait.GetUnit(), factory_)));
    return false;
  }

 private:
  Construction::UnitFactory& factory_;
  Construction::Unit& target_;
};

// Reaches the array of a newly created array unit.
class ArrayValueAccessor final : public Construction::ArrayVisitor {
 public:
  using Construction::ArrayVisitor::Visit;
  void Visit(Construction::ArrayValue& array) override { found = &array; }
  Construction::ArrayValue* found = nullptr;
};

// Reaches the composite of a newly created composite unit.
class CompositeValueAccessor final : public Construction::CompositeVisitor {
 public:
  using Construction::CompositeVisitor::Visit;
  void Visit(Construction::CompositeValue& composite) override { found = &composite; }
  Construction::CompositeValue* found = nullptr;
};

// Creates the value part of the copy, one handler per value type.
class UnitValueCopier final : public View::UnitReader {
 public:
  explicit UnitValueCopier(Construction::UnitFactory& factory) : factory_(factory) {}

  void Visit(const View::NilValue&) override { result = factory_.CreateNil(); }
  void Visit(const View::ScalarValue<bool>& v) override { result = factory_.CreateBoolean(v.Get()); }
  void Visit(const View::ScalarValue<unsigned char>& v) override { result = factory_.CreateByte(v.Get()); }
  void Visit(const View::ScalarValue<signed char>& v) override { result = factory_.CreateSByte(v.Get()); }
  void Visit(const View::ScalarValue<unsigned short>& v) override { result = factory_.CreateWord(v.Get()); }
  void Visit(const View::ScalarValue<short>& v) override { result = factory_.CreateSWord(v.Get()); }
  void Visit(const View::ScalarValue<unsigned int>& v) override { result = factory_.CreateDWord(v.Get()); }
  void Visit(const View::ScalarValue<int>& v) override { result = factory_.CreateSDWord(v.Get()); }
  void Visit(const View::ScalarValue<unsigned long long>& v) override {
    result = factory_.CreateQWord(v.Get());
  }
  void Visit(const View::ScalarValue<long long>& v) override { result = factory_.CreateSQWord(v.Get()); }
  void Visit(const View::ScalarValue<double>& v) override { result = factory_.CreateDouble(v.Get()); }
  void Visit(const View::ComplexValue<Blob>& v) override { result = factory_.CreateBlob(v.Get()); }
  void Visit(const View::ComplexValue<Guid>& v) override { result = factory_.CreateGuid(v.Get()); }
  void Visit(const View::ComplexValue<Common::String>& v) override {
    result = factory_.CreateString(v.Get().data(), v.Get().size());
  }
  void Visit(const View::ComplexValue<Common::Error>& v) override { result = factory_.CreateError(v.Get()); }
  void Visit(const View::ArrayValue& source) override {
    result = factory_.CreateArray();
    ArrayValueAccessor accessor;
    result->Accept(static_cast<Construction::UnitBuilder&>(accessor));
    ArrayValueFitter fitter(factory_, *accessor.found);
    source.ForEach(fitter);
  }
  void Visit(const View::CompositeValue& source) override {
    result = factory_.CreateComposite();
    CompositeValueAccessor accessor;
    result->Accept(static_cast<Construction::UnitBuilder&>(accessor));
    CompositeValueFitter fitter(factory_, *accessor.found);
    source.ForEach(fitter);
  }

  UnitPtr result;

 private:
  Construction::UnitFactory& factory_;
};

// Copies one unit: its value, then its traits.
class UnitCopier final : public ItemProcessor<const View::Unit> {
 public:
  explicit UnitCopier(Construction::UnitFactory& factory) : factory_(factory) {}
  bool Process(const View::Unit& source) override {
    UnitValueCopier values(factory_);
    source.Accept(values);
    TraitsFitter traits(factory_, *values.result);
    source.GetTraits().ForEach(traits);
    result = std::move(values.result);
    return false;
  }
  UnitPtr result;

 private:
  Construction::UnitFactory& factory_;
};

}  // namespace

UnitPtr CopyUnit(const View::Unit& source, Construction::UnitFactory& factory) {
  UnitCopier copier(factory);
  copier.Process(source);
  return std::move(copier.result);
}

}  // namespace Por::Util
