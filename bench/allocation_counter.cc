// Replaces the global operator new and delete of the program that links this
// file, counting every call (allocation_counter.h).
#include "bench/allocation_counter.h"

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace Bench {
namespace {

// These atomics are the state that the replaced operators and the snapshot functions share.
// Constant initializers give them their values before any dynamic initialization, so an operator
// new called from another file's static constructor already finds counting on and the totals at
// zero. The totals only grow; a measurement is the difference of two snapshots.
std::atomic<bool> counting{true};
std::atomic<uint64_t> allocations{0};
std::atomic<uint64_t> deallocations{0};
std::atomic<uint64_t> requestedBytes{0};
std::atomic<uint64_t> allocatedUsableBytes{0};
std::atomic<uint64_t> freedUsableBytes{0};

// A load and a store rather than fetch_add: single-threaded counting without
// a locked instruction in every allocation (see the header).
void Add(std::atomic<uint64_t>& counter, uint64_t amount) {
  counter.store(counter.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
}

// malloc(0) may return null, which the throwing operators would take for failure, so a zero
// request asks for 1 byte. requestedBytes still grows by the 0 that the caller passed, while the
// usable total grows by the real block. A failed malloc counts nothing.
void* Allocate(std::size_t size) noexcept {
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory != nullptr && counting.load(std::memory_order_relaxed)) {
    Add(allocations, 1);
    Add(requestedBytes, size);
    Add(allocatedUsableBytes, malloc_usable_size(memory));
  }
  return memory;
}

void Free(void* memory) noexcept {
  if (memory == nullptr) return;
  // The flag is read at the time of the free, whatever it was when the block was allocated. A
  // block allocated with counting off and freed with it on therefore adds to the freed totals
  // alone.
  if (counting.load(std::memory_order_relaxed)) {
    Add(deallocations, 1);
    // The size has to be read before std::free, since the pointer is invalid afterwards.
    Add(freedUsableBytes, malloc_usable_size(memory));
  }
  std::free(memory);
}

void* AllocateOrThrow(std::size_t size) {
  if (void* memory = Allocate(size)) return memory;
  throw std::bad_alloc();
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
  const auto align = static_cast<std::size_t>(alignment);
  // aligned_alloc is given a multiple of the alignment: 100 bytes at alignment 64 become 163 / 64
  // * 64 = 128. A zero size gives 1 / 64 * 64 = 0, which the next line turns into one full
  // alignment unit, 64.
  const std::size_t rounded = (size == 0 ? 1 : size + align - 1) / align * align;
  void* memory = std::aligned_alloc(align, rounded == 0 ? align : rounded);
  if (memory != nullptr && counting.load(std::memory_order_relaxed)) {
    Add(allocations, 1);
    // Records the caller's size, not the rounded one; the rounding shows up only in the usable
    // bytes.
    Add(requestedBytes, size);
    Add(allocatedUsableBytes, malloc_usable_size(memory));
  }
  return memory;
}

void* AllocateAlignedOrThrow(std::size_t size, std::align_val_t alignment) {
  if (void* memory = AllocateAligned(size, alignment)) return memory;
  throw std::bad_alloc();
}

}  // namespace

AllocationSnapshot TakeAllocationSnapshot() {
  AllocationSnapshot snapshot;
  snapshot.allocations = allocations.load(std::memory_order_relaxed);
  snapshot.deallocations = deallocations.load(std::memory_order_relaxed);
  snapshot.requestedBytes = requestedBytes.load(std::memory_order_relaxed);
  snapshot.allocatedUsableBytes = allocatedUsableBytes.load(std::memory_order_relaxed);
  snapshot.freedUsableBytes = freedUsableBytes.load(std::memory_order_relaxed);
  return snapshot;
}

// Leaves the totals as they are, so snapshots taken before and after a switch can still be
// subtracted.
void SetAllocationCounting(bool enabled) { counting.store(enabled, std::memory_order_relaxed); }

AllocationDelta operator-(const AllocationSnapshot& after, const AllocationSnapshot& before) {
  AllocationDelta delta;
  delta.allocations = static_cast<int64_t>(after.allocations - before.allocations);
  delta.deallocations = static_cast<int64_t>(after.deallocations - before.deallocations);
  delta.requestedBytes = static_cast<int64_t>(after.requestedBytes - before.requestedBytes);
  // Each total is subtracted on its own and then made signed, because more can be freed than
  // allocated between snapshots: 100 usable bytes allocated and 300 freed give -200.
  delta.liveBytes = static_cast<int64_t>(after.allocatedUsableBytes - before.allocatedUsableBytes) -
                    static_cast<int64_t>(after.freedUsableBytes - before.freedUsableBytes);
  return delta;
}

}  // namespace Bench

void* operator new(std::size_t size) { return Bench::AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return Bench::AllocateOrThrow(size); }
// The nothrow forms skip the throwing wrapper and hand the null of a failed allocation to the
// caller.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Bench::Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return Bench::Allocate(size);
}

void operator delete(void* memory) noexcept { Bench::Free(memory); }
void operator delete[](void* memory) noexcept { Bench::Free(memory); }
// The size argument is ignored; Free asks the heap for the block's usable size, so sized and
// unsized deletes count alike.
void operator delete(void* memory, std::size_t) noexcept { Bench::Free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { Bench::Free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { Bench::Free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { Bench::Free(memory); }

// The over-aligned forms: the in-memory units' pages come from these.
void* operator new(std::size_t size, std::align_val_t alignment) {
  return Bench::AllocateAlignedOrThrow(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return Bench::AllocateAlignedOrThrow(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return Bench::AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return Bench::AllocateAligned(size, alignment);
}
// Memory from aligned_alloc is released with std::free, so the aligned deletes share Free with the
// plain ones and need no alignment.
void operator delete(void* memory, std::align_val_t) noexcept { Bench::Free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { Bench::Free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { Bench::Free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
  Bench::Free(memory);
}
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
  Bench::Free(memory);
}
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
  Bench::Free(memory);
}
