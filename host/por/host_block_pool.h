// PorHost::AllocateBlock and FreeBlock: the heap of libpor.so's own units,
// properties, traits and their containers' storage, and of the host's
// blocks that one thread makes and another frees (the write scheduler's
// queue, the registry's write jobs).
//
//   void* block = PorHost::AllocateBlock(sizeof(Thing));
//   ...
//   PorHost::FreeBlock(block, sizeof(Thing));   // the same size
//
// A tree is often built on one thread and destroyed on another (a write
// made by a caller and completed by a worker). With the C heap alone every
// such block goes back to the arena of the thread that made it under that
// arena's lock, which the maker takes again for its next block: the two
// threads serialise on it. Here a small block freed on a thread other than
// the one that allocated it goes to a lock-free return list owned by its
// maker's thread, and the maker reuses it before it asks the heap again.
// A block freed on its maker's thread goes back to the heap at once, as do
// blocks above 512 bytes, so a program on one thread allocates exactly as
// it would with operator new (each block still comes from operator new and
// may fail there, throwing std::bad_alloc).
//
// Bounded: a thread's slot holds at most 2048 blocks for reuse, more go
// back to the heap, and when it takes what was returned it keeps at most
// 1024 of them; a thread that frees other threads' blocks holds at most
// 16 of each size class before it returns them. Per-thread state lives in a
// fixed table of 256 slots in static storage (a thread beyond those has
// none: its blocks go to the heap). A thread's slot is emptied into the heap
// and given up when the thread exits; blocks still out that it made are
// returned to the slot later and reused by its next owner. Nothing here
// allocates except the blocks themselves.
//
// Thread safety: both functions may be called from any thread at once.
#ifndef HOST_POR_HOST_BLOCK_POOL_H_
#define HOST_POR_HOST_BLOCK_POOL_H_

#include <cstddef>
#include <new>

namespace PorHost {

// A block of `size` bytes, aligned as operator new aligns. Throws
// std::bad_alloc when the heap has none.
void* AllocateBlock(size_t size);

// Gives back a block AllocateBlock(size) returned. Null is ignored.
void FreeBlock(void* block, size_t size) noexcept;

// While `recycle` is false, AllocateBlock reuses nothing and FreeBlock
// gives every block to the heap; starts true. Blocks already held for reuse
// stay held. Any thread, at any time (PorControl::RecycleUnitBlocks).
void SetBlockRecycling(bool recycle) noexcept;

// A base whose operator new and delete take blocks from AllocateBlock; the
// sized delete gets the size of the most derived class through a virtual
// destructor.
struct PooledBlock {
  static void* operator new(size_t size) { return AllocateBlock(size); }
  static void operator delete(void* block, size_t size) noexcept { FreeBlock(block, size); }
};

// A standard allocator over AllocateBlock, for the containers of the host's
// units.
template <class T>
struct PooledAllocator {
  using value_type = T;

  PooledAllocator() = default;
  template <class U>
  PooledAllocator(const PooledAllocator<U>&) noexcept {}  // NOLINT: rebinding is implicit

  T* allocate(size_t count) {
    if (count > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(AllocateBlock(count * sizeof(T)));
  }
  void deallocate(T* block, size_t count) noexcept { FreeBlock(block, count * sizeof(T)); }

  template <class U>
  bool operator==(const PooledAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace PorHost

#endif  // HOST_POR_HOST_BLOCK_POOL_H_
