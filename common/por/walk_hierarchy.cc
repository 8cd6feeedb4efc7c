#include "common/por/walk_hierarchy.h"

#include <cstddef>
#include <memory_resource>
#include <type_traits>
#include <vector>

#include "common/por/tree_depth.h"
#include "common/por/value_tree.h"

namespace Por::Util {
namespace {

// The first Detail::kRecursiveLevels levels are walked by plain recursion;
// a unit deeper down is walked, with everything below it, by
// DeepHierarchyWalk, which keeps its own stack on the heap.

void WalkAt(const View::Unit& unit, TraitValueGuide& guide, UnitWalker& walker, size_t level);
void GuideAt(const View::Unit& unit, TraitValueGuide& guide, UnitWalker& walker, size_t level);

// Walks array elements, properties and traits: each item's unit with the
// same guide and walker, properties and traits announced by name first.
class HierarchyWalker final : public ItemProcessor<const View::Unit>,
                              public ItemProcessor<const View::Property>,
                              public ItemProcessor<const View::Trait> {
 public:
  // `level` is that of the items' units.
  HierarchyWalker(TraitValueGuide& guide, UnitWalker& walker, size_t level)
      : guide_(guide), walker_(walker), level_(level) {}

  bool Process(const View::Unit& element) override {
    WalkAt(element, guide_, walker_, level_);
    return false;
  }
  bool Process(const View::Property& property) override {
    walker_.OnProperty(property.GetName());
    WalkAt(property.GetUnit(), guide_, walker_, level_);
    return false;
  }
  bool Process(const View::Trait& trait) override {
    walker_.OnTrait(trait.GetName());
    WalkAt(trait.GetUnit(), guide_, walker_, level_);
    return false;
  }

 private:
  TraitValueGuide& guide_;
  UnitWalker& walker_;
  size_t level_;
};

// Passes a value to the walker's handler of its type, and the children of
// arrays and composites on request.
class ValueWalker final : public View::UnitReader {
 public:
  ValueWalker(HierarchyWalker* children, UnitWalker& walker, bool withChildren)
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
    if (withChildren_) array.ForEach(static_cast<ItemProcessor<const View::Unit>&>(*children_));
  }
  void Visit(const View::CompositeValue& composite) override {
    walker_.OnComposite(composite);
    if (withChildren_)
      composite.ForEach(static_cast<ItemProcessor<const View::Property>&>(*children_));
  }

 private:
  HierarchyWalker* children_;  // may be null without children
  UnitWalker& walker_;
  bool withChildren_;
};

class HierarchyWalkerCrossroad final : public TraitValueCrossroad {
 public:
  HierarchyWalkerCrossroad(const View::Unit& unit, TraitValueGuide& guide, UnitWalker& walker,
                           size_t level)
      : unit_(unit), walker_(walker), children_(guide, walker, level + 1) {}

  void WalkValue(bool withChildren) override {
    ValueWalker values(&children_, walker_, withChildren);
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

// Walks a deep unit and everything below it without recursion. Each open
// unit keeps the steps its guide asked for (recorded by a crossroad that
// only notes them) and the items of the step it is in: elements or
// properties for the value, traits for the traits. Items and steps of all
// open units share two vectors, the innermost last. The walker sees the
// calls of the recursive walk in the same order; only the guide of a unit
// is asked before any of the unit's parts is walked, rather than between
// them, which makes no difference to a guide that decides from the unit
// alone, as WalkValueFirstGuide does.
class DeepHierarchyWalk {
 public:
  DeepHierarchyWalk(TraitValueGuide& guide, UnitWalker& walker) : guide_(guide), walker_(walker) {}

  void Walk(const View::Unit& unit, bool withBeginAndEnd) {
    Open(unit, withBeginAndEnd);
    while (!open_.empty()) {
      OpenUnit& top = open_.back();
      if (top.nextItem < items_.size()) {
        const Item item = items_[top.nextItem++];
        if (item.kind == Item::kProperty) walker_.OnProperty(*item.name);
        if (item.kind == Item::kTrait) walker_.OnTrait(*item.name);
        Open(*item.unit, true);
        continue;
      }
      if (top.nextStep < steps_.size()) {
        const Step step = steps_[top.nextStep++];
        items_.resize(top.firstItem);
        top.nextItem = top.firstItem;
        RunStep(*top.unit, step);
        continue;
      }
      const OpenUnit done = top;
      open_.pop_back();
      items_.resize(done.firstItem);
      steps_.resize(done.firstStep);
      if (done.withBeginAndEnd) walker_.OnEndUnit();
    }
  }

 private:
  struct Step {
    bool traits;        // else the value
    bool withChildren;  // for the value
  };
  struct Item {
    enum Kind : unsigned char { kElement, kProperty, kTrait };
    const View::Unit* unit;
    const PropertyName* name;
    Kind kind;
  };
  struct OpenUnit {
    const View::Unit* unit;
    size_t firstStep;  // its steps: steps_[firstStep, ...), the innermost last
    size_t nextStep;
    size_t firstItem;  // the items of its current step: items_[firstItem, ...)
    size_t nextItem;
    bool withBeginAndEnd;
  };

  // Notes what the guide asks for.
  class StepRecorder final : public TraitValueCrossroad {
   public:
    explicit StepRecorder(std::pmr::vector<Step>& steps) : steps_(steps) {}
    void WalkValue(bool withChildren) override { steps_.push_back(Step{false, withChildren}); }
    void WalkTraits() override { steps_.push_back(Step{true, false}); }

   private:
    std::pmr::vector<Step>& steps_;
  };

  void Open(const View::Unit& unit, bool withBeginAndEnd) {
    if (withBeginAndEnd) walker_.OnBeginUnit();
    const size_t firstStep = steps_.size();
    StepRecorder recorder(steps_);
    guide_.Guide(recorder);
    open_.push_back(
        OpenUnit{&unit, firstStep, firstStep, items_.size(), items_.size(), withBeginAndEnd});
  }

  void RunStep(const View::Unit& unit, const Step& step) {
    if (step.traits) {
      auto collect = MakeItemProcessor<const View::Trait>([this](const View::Trait& trait) {
        items_.push_back(Item{&trait.GetUnit(), &trait.GetName(), Item::kTrait});
        return false;
      });
      unit.GetTraits().ForEach(collect);
      return;
    }
    ValueWalker values(nullptr, walker_, false);
    unit.Accept(values);
    if (!step.withChildren) return;
    View::Dispatch(unit, [this](const auto& value) {
      using V = std::decay_t<decltype(value)>;
      if constexpr (std::is_same_v<V, View::ArrayValue>) {
        auto collect = MakeItemProcessor<const View::Unit>([this](const View::Unit& element) {
          items_.push_back(Item{&element, nullptr, Item::kElement});
          return false;
        });
        value.ForEach(collect);
      } else if constexpr (std::is_same_v<V, View::CompositeValue>) {
        auto collect =
            MakeItemProcessor<const View::Property>([this](const View::Property& property) {
              items_.push_back(Item{&property.GetUnit(), &property.GetName(), Item::kProperty});
              return false;
            });
        value.ForEach(collect);
      }
    });
  }

  TraitValueGuide& guide_;
  UnitWalker& walker_;
  std::byte buffer_[1024];
  std::pmr::monotonic_buffer_resource arena_{buffer_, sizeof buffer_};
  std::pmr::vector<Step> steps_{&arena_};
  std::pmr::vector<Item> items_{&arena_};
  std::pmr::vector<OpenUnit> open_{&arena_};
};

void GuideAt(const View::Unit& unit, TraitValueGuide& guide, UnitWalker& walker, size_t level) {
  if (level >= Detail::kRecursiveLevels) {
    DeepHierarchyWalk(guide, walker).Walk(unit, false);
    return;
  }
  HierarchyWalkerCrossroad crossroad(unit, guide, walker, level);
  guide.Guide(crossroad);
}

void WalkAt(const View::Unit& unit, TraitValueGuide& guide, UnitWalker& walker, size_t level) {
  if (level >= Detail::kRecursiveLevels) {
    DeepHierarchyWalk(guide, walker).Walk(unit, true);
    return;
  }
  walker.OnBeginUnit();
  GuideAt(unit, guide, walker, level);
  walker.OnEndUnit();
}

}  // namespace

void WalkHierarchy(const View::Unit& unit, TraitValueGuide& guide, UnitWalker& walker) {
  WalkAt(unit, guide, walker, 0);
}

void GuideUnit(const View::Unit& unit, TraitValueGuide& guide, UnitWalker& walker) {
  GuideAt(unit, guide, walker, 0);
}

}  // namespace Por::Util
