#include "common/por/unit_walkers.h"

#include <cstddef>
#include <cstring>

#include "common/por/array_value.h"
#include "common/por/composite_value.h"
#include "common/por/equality.h"
#include "common/por/internal/first_item.h"
#include "common/por/item_processor.h"
#include "common/por/property.h"
#include "common/por/trait.h"
#include "common/por/traits.h"
#include "common/por/unit.h"

namespace Por::Util {
namespace {

// Finds the first trait of `traits` named like `trait` whose unit equals
// `trait`'s unit; null when there is none.
const View::Trait* FindEqualTrait(const View::Traits& traits, const View::Trait& trait) {
  const View::Trait* found = nullptr;
  auto finder = MakeItemProcessor<const View::Trait>([&](const View::Trait& candidate) {
    if (!AreUnitsEqual(candidate.GetUnit(), trait.GetUnit())) return false;
    found = &candidate;
    return true;
  });
  traits.ForEachNamed(trait.GetName(), finder);
  return found;
}

// strcmp of two name texts, with a shortcut for the same pointer: names made
// from one literal share their text, and in trees built from one schema that
// is the common case of a pair.
int CompareNameTexts(const char* left, const char* right) {
  return left == right ? 0 : std::strcmp(left, right);
}

// The most properties of one composite the in-step walk copies to the stack
// (1 KB of pointers); larger composites are walked by lookup.
constexpr size_t kGatheredProperties = 128;

// Collects the properties of a composite, in its order, up to
// kGatheredProperties; stops and sets `overflowed` when there are more.
class PropertyGatherer final : public ItemProcessor<const View::Property> {
 public:
  bool Process(const View::Property& property) override {
    if (count == kGatheredProperties) {
      overflowed = true;
      return true;
    }
    properties[count++] = &property;
    return false;
  }

  const View::Property* properties[kGatheredProperties];
  size_t count = 0;
  bool overflowed = false;
};

// The most elements of one array the in-step walk copies to the stack (1 KB
// of pointers); larger arrays are walked by index.
constexpr size_t kGatheredElements = 128;

// Collects the elements of an array, in order, up to kGatheredElements.
class ElementGatherer final : public ItemProcessor<const View::Unit> {
 public:
  bool Process(const View::Unit& element) override {
    if (count == kGatheredElements) return true;
    elements[count++] = &element;
    return false;
  }

  const View::Unit* elements[kGatheredElements];
  size_t count = 0;
};

// The array walk for any size: the pairs and the longer tail fetched by
// index.
void WalkArrayElementsByIndex(const View::ArrayValue& left, const View::ArrayValue& right,
                              ArrayElementsWalker& walker) {
  const size_t leftSize = left.GetSize();
  const size_t rightSize = right.GetSize();
  const size_t common = leftSize < rightSize ? leftSize : rightSize;
  for (size_t i = 0; i < common; ++i) {
    Detail::FirstItem<const View::Unit> leftElement;
    Detail::FirstItem<const View::Unit> rightElement;
    left.ProcessAt(i, leftElement);
    right.ProcessAt(i, rightElement);
    if (walker.OnPair(*leftElement.found, *rightElement.found)) return;
  }
  const bool leftLonger = leftSize > rightSize;
  const View::ArrayValue& longer = leftLonger ? left : right;
  const size_t longerSize = leftLonger ? leftSize : rightSize;
  for (size_t i = common; i < longerSize; ++i) {
    Detail::FirstItem<const View::Unit> element;
    longer.ProcessAt(i, element);
    if (leftLonger ? walker.OnLeftOverflow(*element.found) : walker.OnRightOverflow(*element.found))
      return;
  }
}

// The composite walk for any size: every name of one side is looked up in
// the other with Find.
void WalkCompositePropertiesByLookup(const View::CompositeValue& left,
                                     const View::CompositeValue& right,
                                     CompositePropertyWalker& walker) {
  bool stopped = false;
  auto leftProcessor = MakeItemProcessor<const View::Property>([&](const View::Property& property) {
    Detail::FirstItem<const View::Property> partner;
    right.Find(property.GetName(), partner);
    stopped = partner.found != nullptr ? walker.OnPair(property, *partner.found)
                                       : walker.OnLeftOnly(property);
    return stopped;
  });
  left.ForEach(leftProcessor);
  if (stopped) return;

  auto rightProcessor =
      MakeItemProcessor<const View::Property>([&](const View::Property& property) {
        Detail::FirstItem<const View::Property> partner;
        if (left.Find(property.GetName(), partner)) return false;
        return walker.OnRightOnly(property);
      });
  right.ForEach(rightProcessor);
}

}  // namespace

void WalkUnitTraits(const View::Unit& left, const View::Unit& right, UnitTraitsWalker& walker) {
  const View::Traits& leftTraits = left.GetTraits();
  const View::Traits& rightTraits = right.GetTraits();

  bool stopped = false;
  auto leftProcessor = MakeItemProcessor<const View::Trait>([&](const View::Trait& trait) {
    const View::Trait* partner = FindEqualTrait(rightTraits, trait);
    stopped = partner != nullptr ? walker.OnPair(trait, *partner) : walker.OnLeftOnly(trait);
    return stopped;
  });
  leftTraits.ForEach(leftProcessor);
  if (stopped) return;

  auto rightProcessor = MakeItemProcessor<const View::Trait>([&](const View::Trait& trait) {
    if (FindEqualTrait(leftTraits, trait) != nullptr) return false;
    return walker.OnRightOnly(trait);
  });
  rightTraits.ForEach(rightProcessor);
}

void WalkArrayElements(const View::ArrayValue& left, const View::ArrayValue& right,
                       ArrayElementsWalker& walker) {
  // One ForEach of the left array against a copy of the right's elements
  // costs a virtual call per element; fetching each pair with ProcessAt
  // costs two calls, two range checks and two processors. The copy lives on
  // the stack, so a right array of more than kGatheredElements elements
  // takes the indexed walk.
  const size_t rightSize = right.GetSize();
  if (rightSize > kGatheredElements) {
    WalkArrayElementsByIndex(left, right, walker);
    return;
  }
  ElementGatherer gatherer;
  right.ForEach(gatherer);
  const View::Unit* const* gathered = gatherer.elements;
  const size_t rightCount = gatherer.count;

  // Pairs, then the left elements past the right's end, in one pass.
  bool stopped = false;
  size_t index = 0;
  auto leftProcessor = MakeItemProcessor<const View::Unit>([&](const View::Unit& element) {
    stopped = index < rightCount ? walker.OnPair(element, *gathered[index])
                                 : walker.OnLeftOverflow(element);
    ++index;
    return stopped;
  });
  left.ForEach(leftProcessor);
  if (stopped) return;
  for (; index < rightCount; ++index) {
    if (walker.OnRightOverflow(*gathered[index])) return;
  }
}

void WalkCompositeProperties(const View::CompositeValue& left, const View::CompositeValue& right,
                             CompositePropertyWalker& walker) {
  // Both sides iterate in strcmp order of their names, so one pass over the
  // left against a copy of the right's order pairs every name with two name
  // comparisons at most, where a Find per property costs a binary search of
  // virtual GetName calls and strcmp. The copy lives on the stack, so
  // composites of more than kGatheredProperties take the lookup walk.
  PropertyGatherer gatherer;
  right.ForEach(gatherer);
  if (gatherer.overflowed) {
    WalkCompositePropertiesByLookup(left, right, walker);
    return;
  }
  const View::Property** gathered = gatherer.properties;
  const size_t rightCount = gatherer.count;

  bool stopped = false;
  size_t next = 0;  // the first right property not yet passed by the left walk
  size_t pairs = 0;
  auto leftProcessor = MakeItemProcessor<const View::Property>([&](const View::Property& property) {
    const char* name = property.GetName().GetText();
    // Right names below `name` have no left partner; they wait for step 2.
    int order = 1;
    while (next < rightCount &&
           (order = CompareNameTexts(gathered[next]->GetName().GetText(), name)) < 0)
      ++next;
    if (next < rightCount && order == 0) {
      const View::Property& partner = *gathered[next];
      gathered[next++] = nullptr;  // paired: not right-only
      ++pairs;
      stopped = walker.OnPair(property, partner);
    } else {
      stopped = walker.OnLeftOnly(property);
    }
    return stopped;
  });
  left.ForEach(leftProcessor);
  if (stopped || pairs == rightCount) return;

  for (size_t i = 0; i < rightCount; ++i) {
    if (gathered[i] != nullptr && walker.OnRightOnly(*gathered[i])) return;
  }
}

}  // namespace Por::Util
