/*
 * Keeps an array's elements as owning pointers in one vector and serves the three interface layers
 * from it. Operations that take an index check it before touching the vector, and insertions
 * finish the copy or the empty check before the vector changes, so a refused call leaves the array
 * as it was. Read-only input is deep-copied first, while a passed UnitPtr is moved in. The
 * processing overloads differ only in how much of the element type the processor sees.
 */
#include "common/por/array_value_holder.h"

#include <utility>

#include "catalogue/message_ids.h"
#include "common/line_tag.h"
#include "common/por/copy_unit.h"
#include "common/por/in_memory_unit_factory.h"
#include "common/por/internal/holder_refusal.h"
#include "common/por/internal/teardown.h"
#include "common/por/unit.h"
#include "common/safe_assert.h"

namespace Por {
namespace {

constexpr char kFile[] = "common/por/array_value_holder";
// The header documents these function names and numbers as part of each refusal, so they are fixed
// values and must stay the same when the functions move.
constexpr Common::LineTag kOutOfRangeTag = Common::MakeLineTag(kFile, "CheckOutOfRange", 53);
constexpr Common::LineTag kEmptyInsertTag = Common::MakeLineTag(kFile, "InsertAt", 60);
constexpr Common::LineTag kEmptyPushBackTag = Common::MakeLineTag(kFile, "PushBack", 66);
constexpr Common::LineTag kEmptyPushFrontTag = Common::MakeLineTag(kFile, "PushFront", 72);

// Keeps the invariant that no element is null, which lets every walk and access below dereference
// without a test.
void CheckNotEmpty(const UnitPtr& unit, const Common::LineTag& tag) {
  if (unit == nullptr)
    Detail::ThrowRefusal(Detail::kEmptyPartCode, Catalogue::kEmptyArrayElement, tag);
}

// A deep copy of `unit`, made with a temporary in-memory factory.
UnitPtr CopyOf(const View::Unit& unit) {
  // The factory ends with this call while the copy lives on in the array.
  Construction::InMemoryUnitFactory factory;
  return Util::CopyUnit(unit, factory);
}

// Front and back of an empty array are outside the contract; report it and
// let the caller go on without calling the processor.
template <class Vector>
bool CheckHasElements(const Vector& elements, int line) {
  // The line passed in comes from the calling overload, so the report tells which one was misused.
  if (!elements.empty()) return true;
  Common::SafeAssert("ProcessFront or ProcessBack called on an empty array", kFile, line);
  return false;
}

}  // namespace

// Runs before the vector member is destroyed; leaving the elements to the vector would nest
// destructor calls once per container level in a deep tree.
ArrayValueHolder::~ArrayValueHolder() { Detail::DestroyParts(elements); }

void ArrayValueHolder::CheckOutOfRange(size_t index, size_t limit) {
  if (index >= limit) {
    Detail::ThrowRefusal(Detail::kIndexOutOfRangeCode, Catalogue::kArrayIndexOutOfRange,
                         kOutOfRangeTag);
  }
}

bool ArrayValueHolder::IsEmpty() const { return elements.empty(); }

size_t ArrayValueHolder::GetSize() const { return elements.size(); }

void ArrayValueHolder::ProcessFront(ItemProcessor<const View::Unit>& processor) const {
  if (CheckHasElements(elements, __LINE__)) processor.Process(*elements.front());
}

void ArrayValueHolder::ProcessBack(ItemProcessor<const View::Unit>& processor) const {
  if (CheckHasElements(elements, __LINE__)) processor.Process(*elements.back());
}

void ArrayValueHolder::ProcessAt(size_t index, ItemProcessor<const View::Unit>& processor) const {
  // The access that follows has no bounds check of its own, so an override of GetSize must not
  // answer more than the vector holds.
  CheckOutOfRange(index, GetSize());
  processor.Process(*elements[index]);
}

void ArrayValueHolder::ForEach(ItemProcessor<const View::Unit>& processor) const {
  // The processor must not add or remove elements of this array during the walk, since that would
  // invalidate the loop's iterators.
  for (const UnitPtr& element : elements) {
    if (processor.Process(*element)) return;
  }
}

void ArrayValueHolder::Clear() { elements.clear(); }

void ArrayValueHolder::InsertAt(size_t index, const View::Unit& unit) {
  // The limit is one past the size so that appending passes: with 3 elements, index 3 is accepted
  // and index 4 refused. Checking first also spares the deep copy on a refusal.
  CheckOutOfRange(index, GetSize() + 1);
  UnitPtr copy = CopyOf(unit);
  elements.insert(elements.begin() + static_cast<std::ptrdiff_t>(index), std::move(copy));
}

void ArrayValueHolder::RemoveAt(size_t index) {
  CheckOutOfRange(index, GetSize());
  elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(index));
}

void ArrayValueHolder::ProcessFront(ItemProcessor<Modification::Unit>& processor) {
  if (CheckHasElements(elements, __LINE__)) processor.Process(*elements.front());
}

void ArrayValueHolder::ProcessBack(ItemProcessor<Modification::Unit>& processor) {
  if (CheckHasElements(elements, __LINE__)) processor.Process(*elements.back());
}

void ArrayValueHolder::PushBack(const View::Unit& unit) {
  // Copying completes before the vector is touched, so a copy that throws leaves the array
  // unchanged.
  UnitPtr copy = CopyOf(unit);
  elements.push_back(std::move(copy));
}

void ArrayValueHolder::PushFront(const View::Unit& unit) {
  UnitPtr copy = CopyOf(unit);
  elements.insert(elements.begin(), std::move(copy));
}

void ArrayValueHolder::PopBack() {
  if (!elements.empty()) elements.pop_back();
}

void ArrayValueHolder::PopFront() {
  // Erasing at the front shifts every remaining pointer down by one, so the cost grows with the
  // array's size.
  if (!elements.empty()) elements.erase(elements.begin());
}

void ArrayValueHolder::ProcessAt(size_t index, ItemProcessor<Modification::Unit>& processor) {
  CheckOutOfRange(index, GetSize());
  processor.Process(*elements[index]);
}

void ArrayValueHolder::ForEach(ItemProcessor<Modification::Unit>& processor) {
  // The const applies to the owning pointer only; the processor still gets a modifiable unit but
  // cannot replace the element itself.
  for (const UnitPtr& element : elements) {
    if (processor.Process(*element)) return;
  }
}

void ArrayValueHolder::InsertAt(size_t index, UnitPtr unit) {
  // The index is judged before the unit, so a bad index with an empty unit reports 0xFA000F, not
  // 0xFA000B. The unit is held by value, so either refusal destroys it.
  CheckOutOfRange(index, GetSize() + 1);
  CheckNotEmpty(unit, kEmptyInsertTag);
  elements.insert(elements.begin() + static_cast<std::ptrdiff_t>(index), std::move(unit));
}

void ArrayValueHolder::ProcessFront(ItemProcessor<Construction::Unit>& processor) {
  if (CheckHasElements(elements, __LINE__)) processor.Process(*elements.front());
}

void ArrayValueHolder::ProcessBack(ItemProcessor<Construction::Unit>& processor) {
  if (CheckHasElements(elements, __LINE__)) processor.Process(*elements.back());
}

void ArrayValueHolder::PushBack(UnitPtr unit) {
  CheckNotEmpty(unit, kEmptyPushBackTag);
  elements.push_back(std::move(unit));
}

void ArrayValueHolder::PushFront(UnitPtr unit) {
  CheckNotEmpty(unit, kEmptyPushFrontTag);
  elements.insert(elements.begin(), std::move(unit));
}

void ArrayValueHolder::ProcessAt(size_t index, ItemProcessor<Construction::Unit>& processor) {
  CheckOutOfRange(index, GetSize());
  processor.Process(*elements[index]);
}

void ArrayValueHolder::ForEach(ItemProcessor<Construction::Unit>& processor) {
  for (const UnitPtr& element : elements) {
    if (processor.Process(*element)) return;
  }
}

}  // namespace Por
