#include "common/por/composite_value_holder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "catalogue/message_ids.h"
#include "common/line_tag.h"
#include "common/por/internal/holder_refusal.h"
#include "common/por/internal/teardown.h"
#include "common/por/property.h"

namespace Por {
namespace {

constexpr char kFile[] = "common/por/composite_value_holder";
constexpr Common::LineTag kEmptyPropertyTag = Common::MakeLineTag(kFile, "Set", 104);

// The first property whose name is not less than `name`.
template <class Vector>
auto LowerBound(Vector& properties, const char* name) {
  // Needs the names already in strcmp order. With b and d stored, c gives the slot of d and e
  // gives end(), so callers test the result before they dereference it.
  return std::lower_bound(properties.begin(), properties.end(), name,
                          [](const PropertyPtr& property, const char* key) {
                            return std::strcmp(property->GetName().GetText(), key) < 0;
                          });
}

template <class Vector>
auto FindNamed(Vector& properties, const char* name) {
  auto position = LowerBound(properties, name);
  // The lower bound is only the first name not less than the wanted one: asking for c among b and
  // d lands on d. The name comparison turns such a near miss into end().
  if (position != properties.end() && std::strcmp((*position)->GetName().GetText(), name) != 0) {
    position = properties.end();
  }
  return position;
}

template <class PropertyT, class Vector>
void ForEachIn(Vector& properties, ItemProcessor<PropertyT>& processor) {
  for (auto& property : properties) {
    // True from the processor means stop; the properties after this one are not visited.
    if (processor.Process(*property)) return;
  }
}

template <class PropertyT, class Vector>
bool FindIn(Vector& properties, const PropertyName& name, ItemProcessor<PropertyT>& processor) {
  const auto position = FindNamed(properties, name.GetText());
  if (position == properties.end()) return false;
  processor.Process(**position);  // Find ignores the processor's answer.
  return true;
}

}  // namespace

CompositeValueHolder::~CompositeValueHolder() { Detail::DestroyParts(properties); }

void CompositeValueHolder::ForEach(ItemProcessor<const View::Property>& processor) const {
  ForEachIn(properties, processor);
}

bool CompositeValueHolder::Find(const PropertyName& name,
                                ItemProcessor<const View::Property>& processor) const {
  return FindIn(properties, name, processor);
}

PropertyCursor<const View::Property> CompositeValueHolder::GetCursor() const {
  return PropertyCursor<const View::Property>(
      std::make_shared<IteratorState>(IteratorState{0, properties}));
}

void CompositeValueHolder::ForEach(ItemProcessor<Modification::Property>& processor) {
  ForEachIn(properties, processor);
}

bool CompositeValueHolder::Find(const PropertyName& name,
                                ItemProcessor<Modification::Property>& processor) {
  return FindIn(properties, name, processor);
}

void CompositeValueHolder::ForEach(ItemProcessor<Construction::Property>& processor) {
  ForEachIn(properties, processor);
}

bool CompositeValueHolder::Find(const PropertyName& name,
                                ItemProcessor<Construction::Property>& processor) {
  return FindIn(properties, name, processor);
}

void CompositeValueHolder::Set(PropertyPtr property) {
  // This test has to come before the name is read, since that dereferences the property.
  if (property == nullptr) {
    Detail::ThrowRefusal(Detail::kEmptyPartCode, Catalogue::kEmptyPropertySet, kEmptyPropertyTag);
  }
  const char* name = property->GetName().GetText();
  // Copies and most builders add properties in name order: a name after the
  // last one appends with one strcmp instead of a binary search. Costs one
  // strcmp more for a name that goes elsewhere.
  if (properties.empty() || std::strcmp(properties.back()->GetName().GetText(), name) < 0) {
    properties.push_back(std::move(property));
    return;
  }
  const auto position = LowerBound(properties, name);
  if (position != properties.end() && std::strcmp((*position)->GetName().GetText(), name) == 0) {
    // Same slot; the old property is destroyed once the new one is in place.
    *position = std::move(property);
    return;
  }
  // The position holds the first greater name, so inserting before it keeps the order: c into b, d
  // goes in front of d and gives b, c, d.
  properties.insert(position, std::move(property));
}

void CompositeValueHolder::Remove(const PropertyName& name) {
  const auto position = FindNamed(properties, name.GetText());
  // A name that is not there gives end(), which erase does not accept, so the call then changes
  // nothing.
  if (position != properties.end()) properties.erase(position);
}

PropertyCursor<Construction::Property> CompositeValueHolder::GetCursor() {
  return PropertyCursor<Construction::Property>(
      std::make_shared<IteratorState>(IteratorState{0, properties}));
}

}  // namespace Por
