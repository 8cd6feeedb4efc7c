// Por::Detail::CarveBlock and ReleaseBlock: where the in-memory units,
// properties and traits live.
//
// The classes that the in-memory factory makes (Por::Object<H>,
// Por::PropertyHolder, Por::TraitHolder) take their memory from pages of
// their own instead of one heap block each. Every thread carves the blocks
// it makes, one after the other, from its current page (16 KiB, aligned to
// its size), so a tree built or copied on one thread lies in the pages in
// the order it was made, which is the order the algorithms walk it. Each
// page counts its live blocks:
//
//   - a block is freed one by one, from any thread, whenever its owner
//     destroys it (the unit outlives the factory call and the factory that
//     made it); freeing it only decrements its page's count;
//   - a page the thread has moved on from goes back to the heap when its
//     last block is freed, by whichever thread frees it;
//   - the thread's current page is rewound and carved again once all its
//     blocks are freed on that thread; it is returned to the heap when the
//     thread exits, or when the library is unloaded.
//
// Pages come from the global aligned operator new, so a page that cannot be
// had throws std::bad_alloc from the `new` of the unit, and nothing is made.
// Units of other factories are never made or freed here: only the class
// operators new and delete of our own classes call these functions.
//
// Under AddressSanitizer every block is followed by a poisoned red zone and
// a freed block is poisoned until its page is carved again, so overruns and
// uses after free are still reported.
//
// Thread safety: carving touches only the calling thread's page; a page's
// count is atomic, so blocks may be freed on any thread.
#ifndef COMMON_POR_INTERNAL_UNIT_PAGES_H_
#define COMMON_POR_INTERNAL_UNIT_PAGES_H_

#include <cstddef>

namespace Por::Detail {

// The largest block CarveBlock hands out.
inline constexpr size_t kMaxCarvedBlock = 1024;
// The alignment of every carved block.
inline constexpr size_t kCarvedAlignment = 8;

// A block of `size` bytes (at most kMaxCarvedBlock) from the calling
// thread's current page, or from a new one. Throws std::bad_alloc when a new
// page is needed and cannot be had; the thread's page is unchanged then.
void* CarveBlock(size_t size);

// Frees a block of `size` bytes that CarveBlock returned (on any thread).
void ReleaseBlock(void* block, size_t size) noexcept;

// The pages the calling thread holds for carving (0 or 1), for tests.
size_t HeldPagesOfThisThread() noexcept;

}  // namespace Por::Detail

#endif  // COMMON_POR_INTERNAL_UNIT_PAGES_H_
