// Por array values: an ordered list of owned units.
//
// Arrays are untyped: elements may have different value types and nothing
// checks that they agree. Indexes and sizes are size_t.
//
//   View::ArrayValue           IsEmpty, GetSize, ProcessFront, ProcessBack,
//                              ProcessAt, ForEach           (const View::Unit)
//   Modification::ArrayValue   + Clear, InsertAt(copy), RemoveAt,
//                              ProcessFront, ProcessBack,  (Modification::Unit)
//                              PushBack(copy), PushFront(copy), PopBack,
//                              PopFront, ProcessAt, ForEach
//   Construction::ArrayValue   + InsertAt(UnitPtr), ProcessFront,
//                              ProcessBack, PushBack(UnitPtr),
//                              PushFront(UnitPtr), ProcessAt, ForEach
//                                                          (Construction::Unit)
//
// The Modification layer edits by copying read-only input (the copy is made
// with a unit factory of the implementation's choosing and costs a deep
// copy); the Construction layer takes ownership of units built elsewhere.
//
// ProcessFront and ProcessBack on an empty array are outside the contract:
// test IsEmpty first. ProcessAt and RemoveAt throw Por::ModuleError 0xFA000F
// for an index at or past the end; InsertAt throws it for an index greater
// than the size (equal to the size appends). A refused call changes nothing.
//
//   auto count = Por::MakeItemProcessor<const Por::View::Unit>(
//       [&](const Por::View::Unit&) { ++n; return false; });
//   array.ForEach(count);
//
// Part of the host contract (cmake/HostContract.cmake): fixed layout.
#ifndef COMMON_POR_ARRAY_VALUE_H_
#define COMMON_POR_ARRAY_VALUE_H_

#include <cstddef>

#include "common/non_copyable.h"
#include "common/por/item_processor.h"
#include "common/por/unit.h"
#include "common/por/unit_fwd.h"

namespace Por {
namespace View {

class ArrayValue : private Common::NonCopyable {
 public:
  virtual ~ArrayValue() = default;

  // True when the array has no element.
  virtual bool IsEmpty() const = 0;
  // The number of elements.
  virtual size_t GetSize() const = 0;
  // Passes the first element to `processor`. The array must not be empty.
  virtual void ProcessFront(ItemProcessor<const Unit>& processor) const = 0;
  // Passes the last element to `processor`. The array must not be empty.
  virtual void ProcessBack(ItemProcessor<const Unit>& processor) const = 0;
  // Passes the element at `index` to `processor`. Throws Por::ModuleError
  // 0xFA000F when `index` >= GetSize().
  virtual void ProcessAt(size_t index, ItemProcessor<const Unit>& processor) const = 0;
  // Passes the elements in order to `processor` until it returns true.
  virtual void ForEach(ItemProcessor<const Unit>& processor) const = 0;
};

}  // namespace View

namespace Modification {

class ArrayValue : public View::ArrayValue {
 public:
  using View::ArrayValue::ForEach;
  using View::ArrayValue::ProcessAt;
  using View::ArrayValue::ProcessBack;
  using View::ArrayValue::ProcessFront;

  // Destroys all elements, in order.
  virtual void Clear() = 0;
  // Inserts a deep copy of `unit` before `index`; `index` may equal the size
  // (append). Throws Por::ModuleError 0xFA000F when `index` > GetSize().
  virtual void InsertAt(size_t index, const View::Unit& unit) = 0;
  // Destroys and removes the element at `index`. Throws Por::ModuleError
  // 0xFA000F when `index` >= GetSize().
  virtual void RemoveAt(size_t index) = 0;
  // As in the View layer, with the modifiable element.
  virtual void ProcessFront(ItemProcessor<Unit>& processor) = 0;
  virtual void ProcessBack(ItemProcessor<Unit>& processor) = 0;
  // Appends a deep copy of `unit`.
  virtual void PushBack(const View::Unit& unit) = 0;
  // Prepends a deep copy of `unit`.
  virtual void PushFront(const View::Unit& unit) = 0;
  // Destroys and removes the last element; does nothing on an empty array.
  virtual void PopBack() = 0;
  // Destroys and removes the first element; does nothing on an empty array.
  virtual void PopFront() = 0;
  // As in the View layer, with the modifiable element.
  virtual void ProcessAt(size_t index, ItemProcessor<Unit>& processor) = 0;
  virtual void ForEach(ItemProcessor<Unit>& processor) = 0;
};

}  // namespace Modification

namespace Construction {

class ArrayValue : public Modification::ArrayValue {
 public:
  using Modification::ArrayValue::ForEach;
  using Modification::ArrayValue::InsertAt;
  using Modification::ArrayValue::ProcessAt;
  using Modification::ArrayValue::ProcessBack;
  using Modification::ArrayValue::ProcessFront;
  using Modification::ArrayValue::PushBack;
  using Modification::ArrayValue::PushFront;

  // Takes `unit` and inserts it before `index`; `index` may equal the size.
  // Throws Por::ModuleError 0xFA000F when `index` > GetSize(); `unit` is
  // then destroyed. `unit` must not be empty (the in-memory array refuses an
  // empty one with Por::ModuleError 0xFA000B; other implementations need
  // not check).
  virtual void InsertAt(size_t index, UnitPtr unit) = 0;
  // As in the View layer, with the constructible element.
  virtual void ProcessFront(ItemProcessor<Unit>& processor) = 0;
  virtual void ProcessBack(ItemProcessor<Unit>& processor) = 0;
  // Takes `unit` and appends it. `unit` must not be empty (as for InsertAt).
  virtual void PushBack(UnitPtr unit) = 0;
  // Takes `unit` and prepends it. `unit` must not be empty (as for InsertAt).
  virtual void PushFront(UnitPtr unit) = 0;
  // As in the View layer, with the constructible element.
  virtual void ProcessAt(size_t index, ItemProcessor<Unit>& processor) = 0;
  virtual void ForEach(ItemProcessor<Unit>& processor) = 0;
};

}  // namespace Construction
}  // namespace Por

#endif  // COMMON_POR_ARRAY_VALUE_H_
