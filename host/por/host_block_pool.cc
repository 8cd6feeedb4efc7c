#include "host/por/host_block_pool.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace PorHost {
namespace {

constexpr size_t kGranule = 16;
constexpr size_t kClasses = 32;  // 16, 32, ... 512 bytes
constexpr size_t kLargest = kGranule * kClasses;
constexpr uint32_t kParkedBound = 2048;  // blocks a slot holds for its owner
constexpr uint32_t kKeptAfterTaking = kParkedBound / 2;
constexpr uint32_t kBatch = 16;  // blocks of one class returned at once
constexpr size_t kSlots = 256;

struct Slot;

// Before every small block; keeps the block aligned as operator new does.
struct alignas(__STDCPP_DEFAULT_NEW_ALIGNMENT__) Header {
  Slot* owner;  // the slot of the allocating thread, or null
  uint32_t sizeClass;
  uint32_t batchCount;  // while a batch's first block: the blocks of the batch
};

// A free block's first 16 bytes (every class holds them): the next block of
// its batch, and in a batch's first block the next batch of the list.
struct FreeLinks {
  Header* next;
  Header* nextBatch;
};

FreeLinks& LinksOf(Header* header) { return *reinterpret_cast<FreeLinks*>(header + 1); }

// The unsized form: not every compiler offers the sized one by default.
void HeapFree(Header* header) noexcept { ::operator delete(header); }

void HeapFreeBatch(Header* header) noexcept {
  while (header != nullptr) {
    Header* next = LinksOf(header).next;
    HeapFree(header);
    header = next;
  }
}

// Frees a list of batches; answers how many blocks it held.
uint32_t HeapFreeBatches(Header* batch) noexcept {
  uint32_t freed = 0;
  while (batch != nullptr) {
    Header* nextBatch = LinksOf(batch).nextBatch;
    for (Header* header = batch; header != nullptr; header = LinksOf(header).next) ++freed;
    HeapFreeBatch(batch);
    batch = nextBatch;
  }
  return freed;
}

// One thread's state. `taken`, `returned` and `parked` are shared; the rest
// belongs to the owning thread (and is handed on to its next owner through
// `taken`).
struct alignas(64) Slot {
  std::atomic<bool> taken;
  // Batches other threads returned, pushed one at a time, taken whole by
  // the owner.
  std::atomic<Header*> returned;
  // Blocks returned and kept, counted high: the owner subtracts what it
  // handed out when it next takes the returned list.
  std::atomic<uint32_t> parked;

  // Per class: the batch being handed out, and the batches after it.
  alignas(64) Header* current[kClasses];
  Header* batches[kClasses];
  uint32_t handedOut;
  size_t trimNext;  // the class trimmed first next time
  // Per class: blocks of another thread freed here, not yet returned.
  Slot* outOwner[kClasses];
  Header* outHead[kClasses];
  uint32_t outCount[kClasses];
};

// Zero-initialised static storage, never constructed or destroyed: it
// outlives every block and every thread, whatever the order of teardown.
Slot slots[kSlots];

// Relaxed: a plain switch; a block made either way may be freed either way.
std::atomic<bool> recycling{true};

// Initial-exec: libpor.so is loaded with the program, and these are read on
// every block; the general model would call into the loader each time.
[[gnu::tls_model("initial-exec")]] thread_local Slot* currentSlot = nullptr;
[[gnu::tls_model("initial-exec")]] thread_local bool slotSought = false;

// Moves the returned batches onto the owner's class lists. Reads one block
// of each batch, not every block: those are read as they are handed out.
void TakeReturned(Slot& slot) noexcept {
  // Acquire: every push is a read-modify-write of this one head, so the
  // exchange sees each returned block as its last user left it.
  Header* batch = slot.returned.exchange(nullptr, std::memory_order_acquire);
  while (batch != nullptr) {
    Header* nextBatch = LinksOf(batch).nextBatch;
    LinksOf(batch).nextBatch = slot.batches[batch->sizeClass];
    slot.batches[batch->sizeClass] = batch;
    batch = nextBatch;
  }
  uint32_t parked =
      slot.parked.fetch_sub(slot.handedOut, std::memory_order_relaxed) - slot.handedOut;
  slot.handedOut = 0;
  // What a burst of calls left beyond what the flow needs goes back to the
  // heap here, on the owner's thread, so that blocks still coming back find
  // room under the bound.
  for (size_t step = 0; step < kClasses && parked > kKeptAfterTaking; ++step) {
    const size_t sizeClass = slot.trimNext;
    slot.trimNext = (sizeClass + 1) % kClasses;
    while (slot.batches[sizeClass] != nullptr && parked > kKeptAfterTaking) {
      Header* trimmed = slot.batches[sizeClass];
      slot.batches[sizeClass] = LinksOf(trimmed).nextBatch;
      const uint32_t count = trimmed->batchCount;
      HeapFreeBatch(trimmed);
      slot.parked.fetch_sub(count, std::memory_order_relaxed);
      parked -= count;
    }
  }
}

// Gives the outgoing batch of `sizeClass` back to its owner's slot, or to
// the heap when that slot holds its bound.
void ReturnBatch(Slot& slot, size_t sizeClass) noexcept {
  Slot* owner = slot.outOwner[sizeClass];
  if (owner == nullptr) return;
  Header* batch = slot.outHead[sizeClass];
  const uint32_t count = slot.outCount[sizeClass];
  slot.outOwner[sizeClass] = nullptr;
  slot.outHead[sizeClass] = nullptr;
  slot.outCount[sizeClass] = 0;
  if (owner->parked.fetch_add(count, std::memory_order_relaxed) + count > kParkedBound) {
    owner->parked.fetch_sub(count, std::memory_order_relaxed);
    HeapFreeBatch(batch);
    return;
  }
  batch->batchCount = count;
  Header* head = owner->returned.load(std::memory_order_relaxed);
  do {
    LinksOf(batch).nextBatch = head;
  } while (!owner->returned.compare_exchange_weak(head, batch, std::memory_order_release,
                                                  std::memory_order_relaxed));
}

// Run by the thread library when a thread that holds a slot exits: returns
// its outgoing batches, empties the slot into the heap and frees it for
// another thread.
void ReleaseSlot(void* value) noexcept {
  Slot& slot = *static_cast<Slot*>(value);
  currentSlot = nullptr;
  TakeReturned(slot);
  uint32_t freed = 0;
  for (size_t sizeClass = 0; sizeClass < kClasses; ++sizeClass) {
    ReturnBatch(slot, sizeClass);
    Header* current = slot.current[sizeClass];
    if (current != nullptr) LinksOf(current).nextBatch = nullptr;
    freed += HeapFreeBatches(current) + HeapFreeBatches(slot.batches[sizeClass]);
    slot.current[sizeClass] = slot.batches[sizeClass] = nullptr;
  }
  slot.parked.fetch_sub(freed, std::memory_order_relaxed);
  // Blocks returned from here on wait for the slot's next owner.
  slot.taken.store(false, std::memory_order_release);
}

// The thread-exit key, made when libpor.so is loaded (so that no atexit
// entry is made while a program runs); pthread_key_create allocates nothing.
// Until it is made, and if it cannot be, threads go without a slot.
struct ExitKey {
  ExitKey() : made(pthread_key_create(&key, ReleaseSlot) == 0) {}
  ~ExitKey() {
    // At unload: threads still holding slots keep them (static storage);
    // none is released through a function that is gone.
    closed.store(true, std::memory_order_release);
    if (made) pthread_key_delete(key);
  }
  ExitKey(const ExitKey&) = delete;
  ExitKey& operator=(const ExitKey&) = delete;

  pthread_key_t key{};
  bool made;
  std::atomic<bool> closed{false};
};

ExitKey exitKey;

// The calling thread's slot, taken on its first small block; null when all
// are taken. pthread_setspecific stores into the thread's own table for the
// first keys of a process, without allocating.
Slot* CurrentSlot() noexcept {
  if (currentSlot != nullptr || slotSought) return currentSlot;
  if (!exitKey.made || exitKey.closed.load(std::memory_order_acquire)) return nullptr;
  slotSought = true;
  for (Slot& slot : slots) {
    if (slot.taken.load(std::memory_order_relaxed)) continue;
    if (slot.taken.exchange(true, std::memory_order_acquire)) continue;
    if (pthread_setspecific(exitKey.key, &slot) != 0) {
      slot.taken.store(false, std::memory_order_release);
      return nullptr;
    }
    currentSlot = &slot;
    break;
  }
  return currentSlot;
}

}  // namespace

void SetBlockRecycling(bool recycle) noexcept {
  recycling.store(recycle, std::memory_order_relaxed);
}

void* AllocateBlock(size_t size) {
  if (size > kLargest) return ::operator new(size);
  const uint32_t sizeClass = static_cast<uint32_t>(size == 0 ? 0 : (size - 1) / kGranule);
  Slot* slot = recycling.load(std::memory_order_relaxed) ? CurrentSlot() : nullptr;
  if (slot != nullptr) {
    Header* header = slot->current[sizeClass];
    if (header == nullptr) {
      if (slot->batches[sizeClass] == nullptr &&
          slot->returned.load(std::memory_order_relaxed) != nullptr) {
        TakeReturned(*slot);
      }
      header = slot->batches[sizeClass];
      if (header != nullptr) slot->batches[sizeClass] = LinksOf(header).nextBatch;
    }
    if (header != nullptr) {
      // The next block was last written on another thread: fetch it while
      // this one is being built.
      Header* next = LinksOf(header).next;
      if (next != nullptr) __builtin_prefetch(next, 1);
      slot->current[sizeClass] = next;
      ++slot->handedOut;
      return header + 1;
    }
  }
  auto* header = static_cast<Header*>(::operator new(sizeof(Header) + kGranule * (sizeClass + 1)));
  header->owner = slot;
  header->sizeClass = sizeClass;
  return header + 1;
}

void FreeBlock(void* block, size_t size) noexcept {
  if (block == nullptr) return;
  if (size > kLargest) {
    ::operator delete(block);
    return;
  }
  Header* header = static_cast<Header*>(block) - 1;
  Slot* owner = header->owner;
  // The block's own thread, or one without a slot (which holds no batch),
  // gives it to the heap.
  Slot* slot =
      owner == nullptr || owner == currentSlot || !recycling.load(std::memory_order_relaxed)
          ? nullptr
          : CurrentSlot();
  if (slot == nullptr) {
    HeapFree(header);
    return;
  }
  const uint32_t sizeClass = header->sizeClass;
  if (slot->outOwner[sizeClass] != owner) {
    ReturnBatch(*slot, sizeClass);
    slot->outOwner[sizeClass] = owner;
  }
  LinksOf(header).next = slot->outHead[sizeClass];
  slot->outHead[sizeClass] = header;
  if (++slot->outCount[sizeClass] == kBatch) ReturnBatch(*slot, sizeClass);
}

}  // namespace PorHost
