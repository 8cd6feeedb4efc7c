#include "common/por/walk_hierarchy.h"

#include "common/por/value_tree.h"

namespace Por::Util {
namespace {

// Walks array elements, properties and traits: each item's unit with the
// same guide and walker, properties and traits announced by name first.
class HierarchyWalker final : public ItemProcessor<const View::Unit>,
                              public ItemProcessor<const View::Property>,
                              public ItemProcessor<const View::Trait> {
 public:
  HierarchyWalker(TraitValueGuide& guide, UnitWalker& walker) : guide_(guide), walker_(walker) {}

  bool Process(const View::Unit& element) override {
    WalkHierarchy(element, guide_, walker_);
    return false;
  }
  bool Process(const View::Property& property) override {
    walker_.OnProperty(property.GetName());
    WalkHierarchy(property.GetUnit(), guide_, walker_);
    return false;
  }
  bool Process(const View::Trait& trait) override {
    walker_.OnTrait(trait.GetName());
    WalkHierarchy(trait.GetUnit(), guide_, walker_);
    return false;
  }

 private:
  TraitValueGuide& guide_;
  UnitWalker& walker_;
};

// Passes a value to the walker's handler of its type, and the children of
// arrays and composites on request.
class ValueWalker final : public View::UnitReader {
 public:
  ValueWalker(HierarchyWalker& children, UnitWalker& walker, bool withChildren)
      : children_(children), walker_(walker), withChildren_(withChildren) {}

  void Visit(const View::NilValue&) override { walker_.OnNil(); }
  void Visit(const View::ScalarValue<bool>& v) override { walker_.OnBoolean(v.Get()); }
  void Visit(const View::ScalarValue<unsigned char>& v) override { walker_.OnByte(v.Get()); }
  void Visit(const View::ScalarValue<signed char>& v) override { walker_.OnSByte(v.Get()); }
  void Visit(const View::ScalarValue<unsigned short>& v) override { walker_.OnWord(v.Get()); }
  void Visit(const View::ScalarValue<short>& v) override { walker_.OnSWord(v.Get()); }
  void Visit(const View::ScalarValue<unsigned int>& v) override { walker_.OnDWord(v.Get()); }
  void Visit(const View::ScalarValue<int>& v) override { walker_.OnSDWord(v.Get()); }
  void Visit(const View::ScalarValue<unsigned long long>& v) override { walker_.OnQWord(v.Get()); }
  void Visit(const View::ScalarValue<long long>& v) override { walker_.OnSQWord(v.Get()); }
  void Visit(const View::ScalarValue<double>& v) override { walker_.OnDouble(v.Get()); }
  void Visit(const View::ComplexValue<Blob>& v) override { walker_.OnBlob(v.Get()); }
  void Visit(const View::ComplexValue<Guid>& v) override { walker_.OnGuid(v.Get()); }
  void Visit(const View::ComplexValue<Common::String>& v) override { walker_.OnString(v.Get()); }
  void Visit(const View::ComplexValue<Common::Error>& v) override { walker_.OnError(v.Get()); }
  void Visit(const View::ArrayValue& array) override {
    walker_.OnArray(array);
    if (withChildren_) array.ForEach(static_cast<ItemProcessor<const View::Unit>&>(children_));
  }
  void Visit(const View::CompositeValue& composite) override {
    walker_.OnComposite(composite);
    if (withChildren_) composite.ForEach(static_cast<ItemProcessor<const View::Property>&>(children_));
  }

 private:
  HierarchyWalker& children_;
  UnitWalker& walker_;
  bool withChildren_;
};

class HierarchyWalkerCrossroad final : public TraitValueCrossroad {
 public:
  HierarchyWalkerCrossroad(const View::Unit& unit, TraitValueGuide& guide, UnitWalker& walker)
      : unit_(unit), walker_(walker), children_(guide, walker) {}

  void WalkValue(bool withChildren) override {
    ValueWalker values(children_, walker_, withChildren);
    unit_.Accept(values);
  }
  void WalkTraits() override {
    unit_.GetTraits().ForEach(static_cast<ItemProcessor<const View::Trait>&>(children_));
  }

 private:
  const View::Unit& unit_;
  UnitWalker& walker_;
  HierarchyWalker children_;
};

}  // namespace

void WalkHierarchy(const View::Unit& unit, TraitValueGuide& guide, UnitWalker& walker) {
  walker.OnBeginUnit();
  GuideUnit(unit, guide, walker);
  walker.OnEndUnit();
}

void GuideUnit(const View::Unit& unit, TraitValueGuide& guide, UnitWalker& walker) {
  HierarchyWalkerCrossroad crossroad(unit, guide, walker);
  guide.Guide(crossroad);
}

}  // namespace Por::Util
