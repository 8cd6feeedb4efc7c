#include "common/por/traits_holder.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "catalogue/message_ids.h"
#include "common/line_tag.h"
#include "common/por/compare.h"
#include "common/por/internal/holder_refusal.h"
#include "common/por/internal/teardown.h"
#include "common/por/trait.h"

namespace Por {
namespace {

constexpr char kFile[] = "common/por/traits_holder";
constexpr Common::LineTag kEmptyTraitTag = Common::MakeLineTag(kFile, "Add", 109);

int CompareTraitName(const TraitPtr& trait, const char* name) {
  return std::strcmp(trait->GetName().GetText(), name);
}

// The set order: name text, then unit order for equal names.
bool IsTraitLess(const View::Trait& left, const View::Trait& right) {
  const int byName = std::strcmp(left.GetName().GetText(), right.GetName().GetText());
  if (byName != 0) return byName < 0;
  return Util::IsUnitLess(left.GetUnit(), right.GetUnit());
}

// The range of traits named `name`, by binary search.
template <class Vector>
auto NamedRange(Vector& traits, const char* name) {
  auto first = std::lower_bound(
      traits.begin(), traits.end(), name,
      [](const TraitPtr& trait, const char* key) { return CompareTraitName(trait, key) < 0; });
  auto last = std::upper_bound(
      first, traits.end(), name,
      [](const char* key, const TraitPtr& trait) { return CompareTraitName(trait, key) > 0; });
  return std::make_pair(first, last);
}

}  // namespace

// Constant initialised, so it exists before any unit; never destroyed, so
// units destroyed at exit may still read it.
constinit Detail::EmptyTraitSet Detail::emptyTraitSet;

TraitsHolder::~TraitsHolder() { Detail::DestroyParts(traits); }

void TraitsHolder::ForEach(ItemProcessor<const View::Trait>& processor) const {
  for (const TraitPtr& trait : traits) {
    if (processor.Process(*trait)) return;
  }
}

void TraitsHolder::ForEachNamed(const PropertyName& name,
                                ItemProcessor<const View::Trait>& processor) const {
  const auto [first, last] = NamedRange(traits, name.GetText());
  for (auto it = first; it != last; ++it) {
    if (processor.Process(**it)) return;
  }
}

void TraitsHolder::Add(TraitPtr trait) {
  // Refused before anything is allocated, so a failed Add leaves the set as
  // it was.
  if (trait == nullptr) {
    Detail::ThrowRefusal(Detail::kEmptyPartCode, Catalogue::kEmptyTraitAdded, kEmptyTraitTag);
  }
  const auto position = std::lower_bound(
      traits.begin(), traits.end(), trait,
      [](const TraitPtr& element, const TraitPtr& key) { return IsTraitLess(*element, *key); });
  // `position` is the first trait not less than the new one; if the new one
  // is not less than it either, the two are equal and the set keeps its own.
  if (position != traits.end() && !IsTraitLess(*trait, **position)) return;
  traits.insert(position, std::move(trait));
}

uint32_t TraitsHolder::Remove(const PropertyName& name) {
  const auto [first, last] = NamedRange(traits, name.GetText());
  const auto count = static_cast<uint32_t>(last - first);
  traits.erase(first, last);
  return count;
}

}  // namespace Por
