// Por::ArrayValueHolder: the in-memory array value.
//
// Holds its elements as owned pointers in a vector, in element order. Every
// index check is CheckOutOfRange(index, limit) with the limit computed from
// the virtual GetSize, so a class derived from the holder that overrides
// GetSize changes what the checks accept.
//
// The Modification-layer insertions (InsertAt, PushBack, PushFront of a
// read-only unit) insert a deep copy made with a temporary in-memory unit
// factory; the source may be anywhere, even inside this array.
//
// Embedded in Por::Object<ArrayValueHolder>; reach it through a visitor.
//
// Thread safety: none; see value_tree.h for the rules of trees.
#ifndef COMMON_POR_ARRAY_VALUE_HOLDER_H_
#define COMMON_POR_ARRAY_VALUE_HOLDER_H_

#include <cstddef>
#include <vector>

#include "common/por/array_value.h"
#include "common/por/unit_fwd.h"

namespace Por {

class ArrayValueHolder : public Construction::ArrayValue {
 public:
  ArrayValueHolder() noexcept = default;
  // Destroys the elements in order (in deep trees, below 64 levels of
  // containers, depth-first through a teardown list: internal/teardown.h).
  ~ArrayValueHolder() override;

  // Throws Por::ModuleError 0xFA000F (array_value_holder /
  // "CheckOutOfRange" / 53) when `index` >= `limit`; otherwise does nothing.
  static void CheckOutOfRange(size_t index, size_t limit);

  bool IsEmpty() const override;
  size_t GetSize() const override;
  // The Process{Front,Back} operations of all layers expect a non-empty
  // array. On an empty one they report a safe assertion and return without
  // calling the processor.
  void ProcessFront(ItemProcessor<const View::Unit>& processor) const override;
  void ProcessBack(ItemProcessor<const View::Unit>& processor) const override;
  void ProcessAt(size_t index, ItemProcessor<const View::Unit>& processor) const override;
  void ForEach(ItemProcessor<const View::Unit>& processor) const override;

  void Clear() override;
  void InsertAt(size_t index, const View::Unit& unit) override;
  void RemoveAt(size_t index) override;
  void ProcessFront(ItemProcessor<Modification::Unit>& processor) override;
  void ProcessBack(ItemProcessor<Modification::Unit>& processor) override;
  void PushBack(const View::Unit& unit) override;
  void PushFront(const View::Unit& unit) override;
  void PopBack() override;
  void PopFront() override;
  void ProcessAt(size_t index, ItemProcessor<Modification::Unit>& processor) override;
  void ForEach(ItemProcessor<Modification::Unit>& processor) override;

  // These three refuse an empty `unit` with Por::ModuleError 0xFA000B
  // (array_value_holder / "InsertAt" 60, "PushBack" 66, "PushFront" 72); an
  // empty element would break every later walk of the array.
  void InsertAt(size_t index, UnitPtr unit) override;
  void ProcessFront(ItemProcessor<Construction::Unit>& processor) override;
  void ProcessBack(ItemProcessor<Construction::Unit>& processor) override;
  void PushBack(UnitPtr unit) override;
  void PushFront(UnitPtr unit) override;
  void ProcessAt(size_t index, ItemProcessor<Construction::Unit>& processor) override;
  void ForEach(ItemProcessor<Construction::Unit>& processor) override;

  // The elements without a virtual call, and room for `count` of them, for
  // the fast paths over units recognised as ours (internal/in_memory_identity.h).
  const std::vector<UnitPtr>& Elements() const noexcept { return elements; }
  void Reserve(size_t count) { elements.reserve(count); }

 private:
  std::vector<UnitPtr> elements;
};

}  // namespace Por

#endif  // COMMON_POR_ARRAY_VALUE_HOLDER_H_
