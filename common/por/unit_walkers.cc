#include "common/por/unit_walkers.h"

#include <cstddef>

#include "common/por/array_value.h"
#include "common/por/composite_value.h"
#include "common/por/equality.h"
#include "common/por/item_processor.h"
#include "common/por/property.h"
#include "common/por/trait.h"
#include "common/por/traits.h"
#include "common/por/unit.h"

namespace Por::Util {
namespace {

// Records the one item it is given and stops.
template <class T>
class ItemResolver final : public ItemProcessor<T> {
 public:
  bool Process(T& item) override {
    found = &item;
    return true;
  }
  T* found = nullptr;
};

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
  const size_t leftSize = left.GetSize();
  const size_t rightSize = right.GetSize();
  const size_t common = leftSize < rightSize ? leftSize : rightSize;
  for (size_t i = 0; i < common; ++i) {
    ItemResolver<const View::Unit> leftElement;
    ItemResolver<const View::Unit> rightElement;
    left.ProcessAt(i, leftElement);
    right.ProcessAt(i, rightElement);
    if (walker.OnPair(*leftElement.found, *rightElement.found)) return;
  }
  const bool leftLonger = leftSize > rightSize;
  const View::ArrayValue& longer = leftLonger ? left : right;
  const size_t longerSize = leftLonger ? leftSize : rightSize;
  for (size_t i = common; i < longerSize; ++i) {
    ItemResolver<const View::Unit> element;
    longer.ProcessAt(i, element);
    if (leftLonger ? walker.OnLeftOverflow(*element.found) : walker.OnRightOverflow(*element.found)) return;
  }
}

void WalkCompositeProperties(const View::CompositeValue& left, const View::CompositeValue& right,
                             CompositePropertyWalker& walker) {
  bool stopped = false;
  auto leftProcessor = MakeItemProcessor<const View::Property>([&](const View::Property& property) {
    ItemResolver<const View::Property> partner;
    right.Find(property.GetName(), partner);
    stopped = partner.found != nullptr ? walker.OnPair(property, *partner.found) : walker.OnLeftOnly(property);
    return stopped;
  });
  left.ForEach(leftProcessor);
  if (stopped) return;

  auto rightProcessor = MakeItemProcessor<const View::Property>([&](const View::Property& property) {
    ItemResolver<const View::Property> partner;
    if (left.Find(property.GetName(), partner)) return false;
    return walker.OnRightOnly(property);
  });
  right.ForEach(rightProcessor);
}

}  // namespace Por::Util
