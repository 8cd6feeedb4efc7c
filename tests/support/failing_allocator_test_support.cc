// The replaced heap functions of failing_allocator_test_support.h.
//
// Every block comes from the heap the program would have used without us:
// in sanitizer builds the sanitizer's own entry points (__interceptor_malloc
// and friends, referenced weakly so that they are null elsewhere), otherwise
// the C library's (__libc_malloc and friends). Nothing here allocates, takes
// a lock or needs initialising, so the functions work from the first
// allocation of the process (made before main, by the C library, the
// sanitizer runtime or a static constructor) to the last.
#include "tests/support/failing_allocator_test_support.h"

#include <errno.h>
#include <link.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

extern "C" {

// The C library's heap.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);
void* __libc_memalign(size_t alignment, size_t size);

// The sanitizers' heap; null unless a sanitizer runtime is linked.
[[gnu::weak]] void* __interceptor_malloc(size_t size);
[[gnu::weak]] void* __interceptor_calloc(size_t count, size_t size);
[[gnu::weak]] void* __interceptor_realloc(void* block, size_t size);
[[gnu::weak]] void __interceptor_free(void* block);
[[gnu::weak]] void* __interceptor_memalign(size_t alignment, size_t size);

}  // extern "C"

namespace Testing {
namespace {

// The failure: 0 disarmed, else how many allocations from now the failing
// one is. Relaxed everywhere: the counters order no other data; a test arms
// and reads them on the thread that runs the operation.
constinit std::atomic<uint64_t> countdown{0};
// How many allocations after the failing one fail too (FailAllocations).
constinit std::atomic<uint64_t> failingRun{0};
constinit std::atomic<uint64_t> followers{0};
constinit std::atomic<bool> struck{false};
constinit std::atomic<uint64_t> injected{0};
constinit std::atomic<uint64_t> allocations{0};
constinit std::atomic<int64_t> live{0};
// The address range of the watched object, empty when none is watched, and
// the allocations its code made.
constinit std::atomic<uintptr_t> watchedStart{0};
constinit std::atomic<uintptr_t> watchedEnd{0};
constinit std::atomic<uint64_t> watched{0};

// Counts a successful allocation whose caller returns to `caller`, if that
// lies in the watched object.
void* NoteCaller(void* block, const void* caller) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(caller);
  if (block != nullptr && at >= watchedStart.load(std::memory_order_relaxed) &&
      at < watchedEnd.load(std::memory_order_relaxed)) {
    watched.fetch_add(1, std::memory_order_relaxed);
  }
  return block;
}

// Whether this allocation is the one to fail. One fast load when disarmed.
bool ShouldFail() {
  uint64_t after = followers.load(std::memory_order_relaxed);
  while (after != 0) {
    if (followers.compare_exchange_weak(after, after - 1, std::memory_order_relaxed)) {
      injected.fetch_add(1, std::memory_order_relaxed);
      return true;
    }
  }
  uint64_t left = countdown.load(std::memory_order_relaxed);
  while (left != 0) {
    if (countdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
      if (left != 1) return false;
      followers.store(failingRun.load(std::memory_order_relaxed), std::memory_order_relaxed);
      struck.store(true, std::memory_order_relaxed);
      injected.fetch_add(1, std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}

void* Counted(void* block) {
  if (block != nullptr) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    live.fetch_add(1, std::memory_order_relaxed);
  }
  return block;
}

void* RealMalloc(size_t size) {
  return __interceptor_malloc != nullptr ? __interceptor_malloc(size) : __libc_malloc(size);
}
void* RealCalloc(size_t count, size_t size) {
  return __interceptor_calloc != nullptr ? __interceptor_calloc(count, size)
                                         : __libc_calloc(count, size);
}
void* RealRealloc(void* block, size_t size) {
  return __interceptor_realloc != nullptr ? __interceptor_realloc(block, size)
                                          : __libc_realloc(block, size);
}
void RealFree(void* block) {
  if (__interceptor_free != nullptr) {
    __interceptor_free(block);
  } else {
    __libc_free(block);
  }
}
void* RealMemalign(size_t alignment, size_t size) {
  return __interceptor_memalign != nullptr ? __interceptor_memalign(alignment, size)
                                           : __libc_memalign(alignment, size);
}

bool IsPowerOfTwo(size_t value) { return value != 0 && (value & (value - 1)) == 0; }

void* Allocate(size_t size) {
  if (ShouldFail()) return nullptr;
  return Counted(RealMalloc(size == 0 ? 1 : size));
}

void* AllocateAligned(size_t alignment, size_t size) {
  if (ShouldFail()) return nullptr;
  return Counted(RealMemalign(alignment, size == 0 ? 1 : size));
}

void Free(void* block) {
  if (block == nullptr) return;
  live.fetch_sub(1, std::memory_order_relaxed);
  RealFree(block);
}

void* AllocateOrThrow(size_t size) {
  void* block = Allocate(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* AllocateAlignedOrThrow(size_t size, std::align_val_t alignment) {
  void* block = AllocateAligned(static_cast<size_t>(alignment), size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

void FailAllocation(uint64_t n) { FailAllocations(n, 1); }

void FailAllocations(uint64_t n, uint64_t count) {
  countdown.store(0, std::memory_order_relaxed);
  followers.store(0, std::memory_order_relaxed);
  struck.store(false, std::memory_order_relaxed);
  failingRun.store(count == 0 ? 0 : count - 1, std::memory_order_relaxed);
  countdown.store(n, std::memory_order_relaxed);
}

bool StopFailingAllocations() {
  countdown.store(0, std::memory_order_relaxed);
  followers.store(0, std::memory_order_relaxed);
  return struck.exchange(false, std::memory_order_relaxed);
}

uint64_t AllocationCount() { return allocations.load(std::memory_order_relaxed); }

int64_t LiveAllocations() { return live.load(std::memory_order_relaxed); }

uint64_t InjectedFailureCount() { return injected.load(std::memory_order_relaxed); }

void WatchAllocationsOfObjectAt(const void* address) {
  struct Search {
    uintptr_t address;
    uintptr_t start = 0;
    uintptr_t end = 0;
  } search{reinterpret_cast<uintptr_t>(address)};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        Search& found = *static_cast<Search*>(data);
        uintptr_t start = UINTPTR_MAX;
        uintptr_t end = 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_LOAD) continue;
          const uintptr_t from = info->dlpi_addr + segment.p_vaddr;
          if (from < start) start = from;
          if (from + segment.p_memsz > end) end = from + segment.p_memsz;
        }
        if (found.address < start || found.address >= end) return 0;
        found.start = start;
        found.end = end;
        return 1;
      },
      &search);
  watchedStart.store(search.start, std::memory_order_relaxed);
  watchedEnd.store(search.end, std::memory_order_relaxed);
  watched.store(0, std::memory_order_relaxed);
}

uint64_t WatchedAllocationCount() { return watched.load(std::memory_order_relaxed); }

}  // namespace Testing

// ---------------------------------------------------------------------------
// The C heap. noexcept, as the C library declares these functions for C++.

extern "C" {

void* malloc(size_t size) noexcept {
  return Testing::NoteCaller(Testing::Allocate(size), __builtin_return_address(0));
}

void* calloc(size_t count, size_t size) noexcept {
  if (Testing::ShouldFail()) return nullptr;
  return Testing::NoteCaller(
      Testing::Counted(Testing::RealCalloc(count == 0 ? 1 : count, size == 0 ? 1 : size)),
      __builtin_return_address(0));
}

void* realloc(void* block, size_t size) noexcept {
  if (block == nullptr) return Testing::Allocate(size);
  if (size == 0) {
    // As the C library does: the block is freed and there is no new one.
    Testing::Free(block);
    return nullptr;
  }
  // A failed growth leaves the block as it was, as a real failure does.
  if (Testing::ShouldFail()) return nullptr;
  void* moved = Testing::RealRealloc(block, size);
  if (moved != nullptr) Testing::allocations.fetch_add(1, std::memory_order_relaxed);
  return moved;
}

void free(void* block) noexcept { Testing::Free(block); }

void* memalign(size_t alignment, size_t size) noexcept {
  return Testing::AllocateAligned(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
  return Testing::AllocateAligned(alignment, size);
}

int posix_memalign(void** result, size_t alignment, size_t size) noexcept {
  if (!Testing::IsPowerOfTwo(alignment) || alignment % sizeof(void*) != 0) return EINVAL;
  void* block = Testing::AllocateAligned(alignment, size);
  if (block == nullptr) return ENOMEM;
  *result = block;
  return 0;
}

void* valloc(size_t size) noexcept { return Testing::AllocateAligned(4096, size); }

void* pvalloc(size_t size) noexcept {
  return Testing::AllocateAligned(4096, (size + 4095) / 4096 * 4096);
}

}  // extern "C"

// ---------------------------------------------------------------------------
// The C++ heap.

void* operator new(std::size_t size) {
  return Testing::NoteCaller(Testing::AllocateOrThrow(size), __builtin_return_address(0));
}
void* operator new[](std::size_t size) {
  return Testing::NoteCaller(Testing::AllocateOrThrow(size), __builtin_return_address(0));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Testing::NoteCaller(Testing::Allocate(size), __builtin_return_address(0));
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return Testing::NoteCaller(Testing::Allocate(size), __builtin_return_address(0));
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return Testing::NoteCaller(Testing::AllocateAlignedOrThrow(size, alignment),
                             __builtin_return_address(0));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return Testing::NoteCaller(Testing::AllocateAlignedOrThrow(size, alignment),
                             __builtin_return_address(0));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return Testing::AllocateAligned(static_cast<size_t>(alignment), size);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return Testing::AllocateAligned(static_cast<size_t>(alignment), size);
}

void operator delete(void* block) noexcept { Testing::Free(block); }
void operator delete[](void* block) noexcept { Testing::Free(block); }
void operator delete(void* block, std::size_t) noexcept { Testing::Free(block); }
void operator delete[](void* block, std::size_t) noexcept { Testing::Free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Testing::Free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Testing::Free(block); }
void operator delete(void* block, std::align_val_t) noexcept { Testing::Free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { Testing::Free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { Testing::Free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  Testing::Free(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  Testing::Free(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  Testing::Free(block);
}

// ---------------------------------------------------------------------------
// LeakSanitizer: the dynamic linker's own blocks (a library opened with
// dlopen, such as the unwinder that backtrace loads on first use) are kept
// for the life of the process and are reachable to the linker. LeakSanitizer
// recognises them by the linker calling the sanitizer's malloc directly;
// through the functions above it cannot, and would report them as leaks.

extern "C" [[gnu::used]] const char* __lsan_default_suppressions() {
  return "leak:dl_open_worker\n";
}
