// Recycling per-call blocks through per-slot cells.
#include "common/async/block_cache.h"

#include <cstring>
#include <new>

#include "common/async/notified_wait.h"
#include "common/unix/pause.h"

namespace Async {
namespace {

// The header in front of every block: the slot of the thread that
// allocated it, or kUnkept for a block of another size than the recycled
// one. Its size keeps the block aligned as operator new aligns.
constexpr size_t kHeader = alignof(std::max_align_t);
constexpr uint32_t kUnkept = UINT32_MAX;
static_assert(kHeader >= sizeof(uint32_t));

char* HeaderOf(void* block) noexcept { return static_cast<char*>(block) - kHeader; }

}  // namespace

BlockCache::~BlockCache() {
  // The last owners of blocks may still be letting go on their threads.
  if (KeptBlocks() != static_cast<size_t>(live.load(std::memory_order_acquire))) {
    // The wait is short, but it blocks this thread: the host is told first.
    NotifyBeforeWait(0);
    for (uint32_t looks = 0;
         KeptBlocks() != static_cast<size_t>(live.load(std::memory_order_acquire)); ++looks) {
      Common::PauseBeforeLookingAgain(looks);
    }
  }
  for (Slot& slot : slots) {
    for (std::atomic<void*>& cell : slot.cells) {
      if (void* block = cell.exchange(nullptr, std::memory_order_acquire)) {
        ::operator delete(HeaderOf(block));
      }
    }
  }
}

size_t BlockCache::KeptBlocks() const noexcept {
  size_t kept = 0;
  for (const Slot& slot : slots) {
    for (const std::atomic<void*>& cell : slot.cells) {
      kept += cell.load(std::memory_order_acquire) != nullptr ? 1 : 0;
    }
  }
  return kept;
}

void* BlockCache::Take(size_t bytes) {
  size_t recycled = recycledBytes.load(std::memory_order_relaxed);
  if (recycled == 0) [[unlikely]] {
    // The first size asked for is the one recycled. Relaxed: the size only
    // selects; the blocks are published by the cells.
    recycledBytes.compare_exchange_strong(recycled, bytes, std::memory_order_relaxed);
    recycled = recycledBytes.load(std::memory_order_relaxed);
  }
  const size_t home = Common::ThreadSlot();
  if (bytes == recycled) {
    for (std::atomic<void*>& cell : slots[home].cells) {
      // A look first, so that an empty cell costs no write. Acquire: the
      // block's last use, on whatever thread, happened before.
      if (cell.load(std::memory_order_relaxed) == nullptr) continue;
      if (void* block = cell.exchange(nullptr, std::memory_order_acquire)) return block;
    }
  }
  char* const header = static_cast<char*>(::operator new(bytes + kHeader));
  const uint32_t slot = bytes == recycled ? static_cast<uint32_t>(home) : kUnkept;
  std::memcpy(header, &slot, sizeof slot);
  // Relaxed: the count is read by the destructor, after every block has
  // come back through a cell or been freed (both release).
  live.fetch_add(1, std::memory_order_relaxed);
  return header + kHeader;
}

void BlockCache::Give(void* block, size_t bytes) noexcept {
  char* const header = HeaderOf(block);
  uint32_t slot;
  std::memcpy(&slot, header, sizeof slot);
  if (slot != kUnkept && bytes == recycledBytes.load(std::memory_order_relaxed)) {
    for (std::atomic<void*>& cell : slots[slot].cells) {
      if (cell.load(std::memory_order_relaxed) != nullptr) continue;
      void* empty = nullptr;
      // Release: the object that lived in the block was destroyed before
      // the block can be taken again.
      if (cell.compare_exchange_strong(empty, block, std::memory_order_release,
                                       std::memory_order_relaxed)) {
        return;
      }
    }
  }
  ::operator delete(header);
  // Release: the destructor, which waits for this count, sees the block
  // gone before it frees the rest.
  live.fetch_sub(1, std::memory_order_release);
}

}  // namespace Async
