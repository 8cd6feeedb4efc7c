/*
 * Carries out the reads and edits of arrays, composites and trait sets, all stored as vectors of
 * owned pointers. Arrays keep the order of the calls, while composites and trait sets find a place
 * by name first and insert there, so their vectors stay sorted without a separate sort. Each edit
 * that can be refused makes its checks before it touches the vector. Reads hand the stored item
 * itself, not a copy, to a processor, and the loops end early once the processor returns true. The
 * overloads for the three access layers run the same steps and differ in the interface through
 * which the item is seen.
 */
#include "host/por/host_units.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "host/por/host_refusals.h"
#include "host/por/host_unit_compare.h"
#include "host/por/host_unit_copy.h"
#include "host/por/host_unit_factory.h"

namespace PorHost {
namespace {

// Compares byte by byte, so case counts: "Zeta" sorts before "alpha". The equality tests below use
// strcmp too, and must keep agreeing with this order or the binary searches would miss entries.
bool NameLess(const char* left, const char* right) { return std::strcmp(left, right) < 0; }

// Orders owned properties or traits against a name text, both ways round,
// for the binary searches.
struct ByName {
  template <class Owned>
  bool operator()(const Owned& item, const char* name) const {
    return NameLess(item->GetName().GetText(), name);
  }
  // std::lower_bound needs just the overload above; std::equal_range in Traits::NameRange needs
  // this one as well, to find the end of a run of equal names.
  template <class Owned>
  bool operator()(const char* name, const Owned& item) const {
    return NameLess(name, item->GetName().GetText());
  }
};

Por::UnitPtr CopyWithHostFactory(const Por::View::Unit& unit) {
  return CopyUnit(unit, GetHostUnitFactory());
}

}  // namespace

// ---- ArrayValue -------------------------------------------------------------

bool ArrayValue::IsEmpty() const { return elements_.empty(); }

size_t ArrayValue::GetSize() const { return elements_.size(); }

void ArrayValue::ProcessFront(Por::ItemProcessor<const Por::View::Unit>& processor) const {
  processor.Process(*elements_.front());
}

void ArrayValue::ProcessBack(Por::ItemProcessor<const Por::View::Unit>& processor) const {
  processor.Process(*elements_.back());
}

void ArrayValue::ProcessAt(size_t index,
                           Por::ItemProcessor<const Por::View::Unit>& processor) const {
  CheckIndex(index, GetSize());
  processor.Process(*elements_[index]);
}

// The processor must not add or remove elements of this array during the walk, since that can
// invalidate the loop's iterators.
void ArrayValue::ForEach(Por::ItemProcessor<const Por::View::Unit>& processor) const {
  for (const Por::UnitPtr& element : elements_) {
    if (processor.Process(*element)) return;
  }
}

void ArrayValue::Clear() {
  // Resetting one by one fixes a front-to-back destruction order, which clear() alone does not
  // promise. Until clear() runs, the vector keeps its size but holds null pointers, so an
  // element's destructor must not walk this array.
  for (Por::UnitPtr& element : elements_) element.reset();
  elements_.clear();
}

void ArrayValue::InsertAt(size_t index, const Por::View::Unit& unit) {
  // The bound is one more than the size so that appending passes: with 3 elements, index 3 is
  // accepted and 4 is refused.
  CheckIndex(index, GetSize() + 1);
  // The copy is complete before the vector changes, so a copy that throws leaves the array as it
  // was, and `unit` may even be a tree that contains this array.
  Por::UnitPtr copy = CopyWithHostFactory(unit);
  elements_.insert(elements_.begin() + static_cast<std::ptrdiff_t>(index), std::move(copy));
}

void ArrayValue::RemoveAt(size_t index) {
  CheckIndex(index, GetSize());
  elements_.erase(elements_.begin() + static_cast<std::ptrdiff_t>(index));
}

void ArrayValue::ProcessFront(Por::ItemProcessor<Por::Modification::Unit>& processor) {
  processor.Process(*elements_.front());
}

void ArrayValue::ProcessBack(Por::ItemProcessor<Por::Modification::Unit>& processor) {
  processor.Process(*elements_.back());
}

void ArrayValue::PushBack(const Por::View::Unit& unit) {
  elements_.push_back(CopyWithHostFactory(unit));
}

void ArrayValue::PushFront(const Por::View::Unit& unit) {
  Por::UnitPtr copy = CopyWithHostFactory(unit);
  elements_.insert(elements_.begin(), std::move(copy));
}

void ArrayValue::PopBack() {
  // An empty array is left alone here, whereas RemoveAt refuses every index on one.
  if (!elements_.empty()) elements_.pop_back();
}

void ArrayValue::PopFront() {
  // Erasing at the front shifts all remaining pointers down, so the cost grows with the size;
  // PushFront pays the same way.
  if (!elements_.empty()) elements_.erase(elements_.begin());
}

void ArrayValue::ProcessAt(size_t index, Por::ItemProcessor<Por::Modification::Unit>& processor) {
  CheckIndex(index, GetSize());
  processor.Process(*elements_[index]);
}

void ArrayValue::ForEach(Por::ItemProcessor<Por::Modification::Unit>& processor) {
  for (Por::UnitPtr& element : elements_) {
    if (processor.Process(*element)) return;
  }
}

void ArrayValue::InsertAt(size_t index, Por::UnitPtr unit) {
  // The index is checked first, so a call with both a bad index and an empty unit is refused for
  // the index.
  CheckIndex(index, GetSize() + 1);
  if (unit == nullptr) ThrowEmptyPart("InsertAt");
  elements_.insert(elements_.begin() + static_cast<std::ptrdiff_t>(index), std::move(unit));
}

void ArrayValue::ProcessFront(Por::ItemProcessor<Por::Construction::Unit>& processor) {
  processor.Process(*elements_.front());
}

void ArrayValue::ProcessBack(Por::ItemProcessor<Por::Construction::Unit>& processor) {
  processor.Process(*elements_.back());
}

void ArrayValue::PushBack(Por::UnitPtr unit) {
  if (unit == nullptr) ThrowEmptyPart("PushBack");
  elements_.push_back(std::move(unit));
}

void ArrayValue::PushFront(Por::UnitPtr unit) {
  if (unit == nullptr) ThrowEmptyPart("PushFront");
  elements_.insert(elements_.begin(), std::move(unit));
}

void ArrayValue::ProcessAt(size_t index, Por::ItemProcessor<Por::Construction::Unit>& processor) {
  CheckIndex(index, GetSize());
  processor.Process(*elements_[index]);
}

void ArrayValue::ForEach(Por::ItemProcessor<Por::Construction::Unit>& processor) {
  for (Por::UnitPtr& element : elements_) {
    if (processor.Process(*element)) return;
  }
}

// ---- CompositeValue ---------------------------------------------------------

Por::Construction::Property* CompositeValue::Lookup(const Por::PropertyName& name) const {
  // Finds the first property whose name is not less than `name`: either the match or the place
  // where it would belong.
  auto position =
      std::lower_bound(properties_.begin(), properties_.end(), name.GetText(), ByName());
  // A hit must be confirmed by name. With "a" and "c" stored, looking up "b" stops at "c", which
  // differs, so the result is null.
  if (position == properties_.end() ||
      std::strcmp((*position)->GetName().GetText(), name.GetText()) != 0) {
    return nullptr;
  }
  return position->get();
}

void CompositeValue::ForEach(Por::ItemProcessor<const Por::View::Property>& processor) const {
  for (const Por::PropertyPtr& property : properties_) {
    if (processor.Process(*property)) return;
  }
}

bool CompositeValue::Find(const Por::PropertyName& name,
                          Por::ItemProcessor<const Por::View::Property>& processor) const {
  const Por::Construction::Property* property = Lookup(name);
  if (property == nullptr) return false;
  // The processor's result is ignored; the return value tells only whether the property exists.
  processor.Process(*property);
  return true;
}

Por::PropertyCursor<const Por::View::Property> CompositeValue::GetCursor() const {
  using State = Por::Detail::PropertyCursorState;
  return Por::PropertyCursor<const Por::View::Property>(
      std::make_shared<State>(State{0, properties_}));
}

// Processors may change a property's unit without upsetting the sort order, which depends on names
// alone.
void CompositeValue::ForEach(Por::ItemProcessor<Por::Modification::Property>& processor) {
  for (Por::PropertyPtr& property : properties_) {
    if (processor.Process(*property)) return;
  }
}

bool CompositeValue::Find(const Por::PropertyName& name,
                          Por::ItemProcessor<Por::Modification::Property>& processor) {
  Por::Construction::Property* property = Lookup(name);
  if (property == nullptr) return false;
  processor.Process(*property);
  return true;
}

void CompositeValue::ForEach(Por::ItemProcessor<Por::Construction::Property>& processor) {
  for (Por::PropertyPtr& property : properties_) {
    if (processor.Process(*property)) return;
  }
}

bool CompositeValue::Find(const Por::PropertyName& name,
                          Por::ItemProcessor<Por::Construction::Property>& processor) {
  Por::Construction::Property* property = Lookup(name);
  if (property == nullptr) return false;
  processor.Process(*property);
  return true;
}

void CompositeValue::Set(Por::PropertyPtr property) {
  if (property == nullptr) ThrowEmptyPart("Set");
  // This text belongs to the property, so the comparisons that use it come before ownership moves
  // into the vector.
  const char* name = property->GetName().GetText();
  auto position = std::lower_bound(properties_.begin(), properties_.end(), name, ByName());
  if (position != properties_.end() && std::strcmp((*position)->GetName().GetText(), name) == 0) {
    // Same slot; the old property is destroyed by the assignment.
    *position = std::move(property);
    return;
  }
  // The search position is also the insertion point: "b" goes between "a" and "c".
  properties_.insert(position, std::move(property));
}

void CompositeValue::Remove(const Por::PropertyName& name) {
  // Repeats the search instead of calling Lookup because erase needs an iterator. An absent name
  // changes nothing.
  auto position =
      std::lower_bound(properties_.begin(), properties_.end(), name.GetText(), ByName());
  if (position != properties_.end() &&
      std::strcmp((*position)->GetName().GetText(), name.GetText()) == 0) {
    properties_.erase(position);
  }
}

Por::PropertyCursor<Por::Construction::Property> CompositeValue::GetCursor() {
  using State = Por::Detail::PropertyCursorState;
  return Por::PropertyCursor<Por::Construction::Property>(
      std::make_shared<State>(State{0, properties_}));
}

// ---- Property and Trait -----------------------------------------------------

Property::Property(const Por::PropertyName& name, Por::UnitPtr unit)
    : name_(name), unit_(std::move(unit)) {
  // Tests the member, because the parameter was already emptied by the move. Passing this check is
  // what lets GetUnit dereference without one.
  if (unit_ == nullptr) ThrowEmptyPart("CreateProperty");
}

Trait::Trait(const Por::PropertyName& name, Por::UnitPtr unit)
    : name_(name), unit_(std::move(unit)) {
  // As in Property, the member is tested after the move. Trait gives out its unit as const only,
  // which matters because Traits sorts by it.
  if (unit_ == nullptr) ThrowEmptyPart("CreateTrait");
}

// ---- Traits -----------------------------------------------------------------

std::pair<Traits::Iterator, Traits::Iterator> Traits::NameRange(const char* name) const {
  // For names a, b, b, d, asking for "b" gives positions 1 to 3, end excluded; asking for "c"
  // gives an empty range at 3, where a "c" would be inserted.
  return std::equal_range(traits_.begin(), traits_.end(), name, ByName());
}

void Traits::ForEach(Por::ItemProcessor<const Por::View::Trait>& processor) const {
  for (const Por::TraitPtr& trait : traits_) {
    if (processor.Process(*trait)) return;
  }
}

void Traits::ForEachNamed(const Por::PropertyName& name,
                          Por::ItemProcessor<const Por::View::Trait>& processor) const {
  auto [first, last] = NameRange(name.GetText());
  for (; first != last; ++first) {
    if (processor.Process(**first)) return;
  }
}

void Traits::Add(Por::TraitPtr trait) {
  if (trait == nullptr) ThrowEmptyPart("Add");
  auto [position, last] = NameRange(trait->GetName().GetText());
  // Among the traits of the same name, find the first whose unit does not
  // order before the new one. A scan, not a binary search, so that units
  // without a strict order (NaN doubles) still land in a definite place.
  for (; position != last; ++position) {
    // With same-named units ordering as 1, 4, 9, adding 5 passes 1 and 4 and stops at 9, while
    // adding 4 returns early. If nothing stops the scan, the trait goes at the end of its name's
    // run, before the next name.
    const int order = CompareUnits((*position)->GetUnit(), trait->GetUnit());
    if (order == 0) return;  // an equal trait is present; `trait` is destroyed
    if (order > 0) break;
  }
  traits_.insert(position, std::move(trait));
}

uint32_t Traits::Remove(const Por::PropertyName& name) {
  auto [first, last] = NameRange(name.GetText());
  // Counted before the erase, which invalidates both iterators. An unknown name gives an empty
  // range, so nothing is erased and 0 is returned.
  const auto count = static_cast<uint32_t>(last - first);
  traits_.erase(first, last);
  return count;
}

}  // namespace PorHost
