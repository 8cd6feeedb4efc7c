// Async::BlockCache: the per-call blocks of one object (an execution record
// with everything a call keeps, made by std::allocate_shared), recycled
// instead of freed, so that a warm object allocates nothing per call.
//
//   Async::BlockCache cache;                   // outlives every block
//   auto call = std::allocate_shared<Call>(Async::BlockCacheAllocator<Call>(cache), ...);
//   // ... the last owner of `call` may go on any thread: its block goes
//   // back to the cache, and the next allocate_shared on the thread that
//   // made it takes it again.
//
// Each thread slot (common/unix/thread_slot.h) has kCellsPerSlot cells of
// free blocks, on lines of its own. A block remembers the slot of the
// thread that allocated it: whoever releases it puts it back into a free
// cell of that slot, and that thread's next allocation takes it from there.
// So a block is allocated and, while it is recycled, reused by the threads
// of one slot: the allocator's per-thread caches stay with the thread that
// made the block, and no line is written by the calls of every thread. Only
// when its slot has no free cell (more calls of that slot in flight than
// cells) is a block freed, on the thread that released it.
//
// The cells are the free list: a block is put back with one compare-and-
// swap of an empty cell (release: the block's old object is destroyed
// before the block can be taken) and taken with one exchange (acquire), so
// a cell is never read half-changed and no block can be taken twice. The
// cells are bounded; nothing waits for a cell.
//
// Blocks of the size of the first allocation are recycled; other sizes are
// allocated and freed plainly, through the same header.
//
// Destruction waits until every block handed out has come back (its last
// owner may still be returning on another thread: a job's last reference
// goes just after the job has delivered its result), telling the host's
// synchronization storage first (NotifyWait), then frees the cells' blocks.
//
// Thread safety: Take and Give on any threads at once; the destructor once
// nothing can allocate any more.
#ifndef COMMON_ASYNC_BLOCK_CACHE_H_
#define COMMON_ASYNC_BLOCK_CACHE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/non_copyable.h"
#include "common/unix/thread_slot.h"

namespace Async {

class BlockCache : private Common::NonCopyable {
 public:
  static constexpr size_t kCellsPerSlot = 14;

  BlockCache() noexcept = default;
  ~BlockCache();

  // A block of `bytes` (aligned as operator new aligns), from the calling
  // thread's slot when one is free. Throws std::bad_alloc.
  void* Take(size_t bytes);
  // Gives back a block Take returned, with the same `bytes`. Any thread.
  void Give(void* block, size_t bytes) noexcept;

  // The blocks allocated and not yet freed, kept or in use. For tests.
  int64_t GetLiveBlocks() const noexcept { return live.load(std::memory_order_acquire); }

 private:
  // The cells of one slot, on a line pair of their own.
  struct alignas(Common::kNoFalseSharing) Slot {
    std::atomic<void*> cells[kCellsPerSlot] = {};
  };
  size_t KeptBlocks() const noexcept;

  Slot slots[Common::kThreadSlots];
  // The size recycled, set by the first Take.
  std::atomic<size_t> recycledBytes{0};
  // Allocated and not freed: changes only when a block is allocated or
  // freed, not when it is recycled.
  std::atomic<int64_t> live{0};
};

// The allocator that std::allocate_shared uses with a BlockCache.
template <typename T>
class BlockCacheAllocator {
 public:
  using value_type = T;

  explicit BlockCacheAllocator(BlockCache& cache) noexcept : cache_(&cache) {}
  template <typename U>
  BlockCacheAllocator(const BlockCacheAllocator<U>& other) noexcept : cache_(other.cache_) {}

  T* allocate(size_t n) { return static_cast<T*>(cache_->Take(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept { cache_->Give(p, n * sizeof(T)); }

  template <typename U>
  bool operator==(const BlockCacheAllocator<U>& other) const noexcept {
    return cache_ == other.cache_;
  }

 private:
  template <typename U>
  friend class BlockCacheAllocator;
  BlockCache* cache_;
};

}  // namespace Async

#endif  // COMMON_ASYNC_BLOCK_CACHE_H_
