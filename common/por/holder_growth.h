// Por::Detail::GrowForAppend: the growth steps of the in-memory containers'
// pointer vectors (array elements, composite properties).
//
// A container filled one item at a time (building or copying a tree)
// reallocates its vector whenever it is full. The steps are chosen for
// glibc's malloc, which hands out blocks of 16 * k - 8 usable bytes and
// treats blocks of 1,024 bytes and more as large:
//
//   - capacities 3, 7, 15, 31, 63 fill their blocks exactly (24, 56, 120,
//     248, 504 bytes), where doubling from 1 asks for 8, 16, 32, 64, ...
//     bytes that the heap rounds up, and takes two reallocations more;
//   - after 63 comes 125 (1,000 bytes), the largest block that is still
//     small. Before serving the first large request, glibc consolidates all
//     its fast bins, merging every recently freed small block; after a tree
//     has been destroyed those are hundreds of thousands of units and
//     properties, which cost about a fifth of the time of copying the
//     benchmark tree when doubling asked for 128 slots (1,024 bytes);
//   - from 125 on, capacities double plus one.
//
// Costs: a container holds at most 2 * n + 1 slots for n items, as with
// doubling; nothing else changes (insertions in the middle grow the same way).
//
// Thread safety: none; the vector belongs to one container.
#ifndef COMMON_POR_HOLDER_GROWTH_H_
#define COMMON_POR_HOLDER_GROWTH_H_

#include <cstddef>
#include <vector>

namespace Por::Detail {

// The largest pointer vector that glibc still serves as a small block.
inline constexpr size_t kLargestSmallPointerVector = 125;

// Makes room for one more item in `items` when it is full, by the steps
// above. Throws std::bad_alloc like reserve; `items` is then unchanged.
template <class Pointer>
void GrowForAppend(std::vector<Pointer>& items) {
  static_assert(sizeof(Pointer) == sizeof(void*), "the steps are sized for vectors of pointers");
  const size_t capacity = items.capacity();
  if (items.size() < capacity) return;
  size_t next = capacity < 3 ? 3 : capacity * 2 + 1;
  if (capacity < kLargestSmallPointerVector && next > kLargestSmallPointerVector) {
    next = kLargestSmallPointerVector;
  }
  items.reserve(next);
}

}  // namespace Por::Detail

#endif  // COMMON_POR_HOLDER_GROWTH_H_
