#include "common/por/internal/unit_pages.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <new>

#include "common/unix/recursive_lock.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace Por::Detail {
namespace {

// A page is this big and aligned to its size, so a block's page is its
// address with the low bits cleared.
constexpr size_t kPageSize = 16 * 1024;
// The page header (its count), rounded up to the blocks' alignment.
constexpr size_t kHeaderSize = 16;
constexpr size_t kPageCapacity = kPageSize - kHeaderSize;

#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kRedZone = 16;
void Poison(void* memory, size_t size) noexcept { ASAN_POISON_MEMORY_REGION(memory, size); }
void Unpoison(void* memory, size_t size) noexcept { ASAN_UNPOISON_MEMORY_REGION(memory, size); }
#else
constexpr size_t kRedZone = 0;
void Poison(void*, size_t) noexcept {}
void Unpoison(void*, size_t) noexcept {}
#endif

// Added to a page's count while a thread carves from it, so that frees
// alone never take it to zero. Far above the blocks a page can hold.
constexpr uint64_t kHeld = uint64_t{1} << 40;

// A page's count is kHeld minus the blocks other threads freed while a
// thread holds it (the holder counts its own frees in its carver, without
// a locked instruction), and the blocks carved minus the blocks freed once
// no thread holds it.
struct Page {
  std::atomic<uint64_t> count;
};
static_assert(sizeof(Page) <= kHeaderSize);

char* FirstBlock(Page* page) noexcept { return reinterpret_cast<char*>(page) + kHeaderSize; }
char* PageEnd(Page* page) noexcept { return reinterpret_cast<char*>(page) + kPageSize; }
Page* PageOf(void* block) noexcept {
  return reinterpret_cast<Page*>(reinterpret_cast<uintptr_t>(block) & ~uintptr_t{kPageSize - 1});
}

// What one thread carves from. Trivial, so that the thread-local needs no
// constructor or destructor call; the thread's exit is caught with a
// thread-specific key instead (ReleaseAtThreadExit), which the library
// deletes when it is unloaded.
struct Carver {
  Page* page;
  char* next;
  uint64_t carved;  // blocks carved from `page` since it was taken or rewound
  uint64_t freed;   // of those, freed by this thread
  bool registered;  // in the registry's list, released at thread exit
  Carver* previous;
  Carver* following;
};

constinit thread_local Carver tCarver{};

void FreePage(Page* page) noexcept {
  Unpoison(page, kPageSize);
  ::operator delete(static_cast<void*>(page), std::align_val_t(kPageSize));
}

// Gives up the carver's hold of its page; the page goes back to the heap at
// once when no block of it is alive, else with its last block.
void Retire(Carver& carver) noexcept {
  Page* page = carver.page;
  if (page == nullptr) return;
  carver.page = nullptr;
  carver.next = nullptr;
  const uint64_t drop = kHeld - carver.carved + carver.freed;
  carver.carved = 0;
  carver.freed = 0;
  if (page->count.fetch_sub(drop, std::memory_order_acq_rel) == drop) FreePage(page);
}

// The carvers of the threads that hold a page, so that a thread's page is
// released when it exits and every page when the library is unloaded.
struct Registry {
  Common::RecursiveLock lock;
  Carver* first = nullptr;
  pthread_key_t key{};
  bool keyMade = false;
  bool closed = false;  // the library is being unloaded
};
constinit Registry registry;

void Unlink(Carver& carver) noexcept {
  if (carver.previous != nullptr) {
    carver.previous->following = carver.following;
  } else {
    registry.first = carver.following;
  }
  if (carver.following != nullptr) carver.following->previous = carver.previous;
  carver.previous = nullptr;
  carver.following = nullptr;
  carver.registered = false;
}

// Called by the thread library when a registered thread exits.
void ReleaseAtThreadExit(void* value) {
  Carver& carver = *static_cast<Carver*>(value);
  {
    Common::RecursiveLockGuard guard(registry.lock);
    if (carver.registered) Unlink(carver);
  }
  Retire(carver);
}

// Destroyed when the library is unloaded (or the program exits): releases
// the page of every thread still registered and deletes the key, so that
// the thread library calls nothing of this library afterwards. A thread
// that carves later carves a page per block, which its block releases.
struct RegistryCloser {
  RegistryCloser() = default;
  RegistryCloser(const RegistryCloser&) = delete;
  RegistryCloser& operator=(const RegistryCloser&) = delete;
  ~RegistryCloser() {
    Common::RecursiveLockGuard guard(registry.lock);
    registry.closed = true;
    while (registry.first != nullptr) {
      Carver& carver = *registry.first;
      Unlink(carver);
      Retire(carver);
    }
    if (registry.keyMade) pthread_key_delete(registry.key);
    registry.keyMade = false;
  }
};

// Registers the calling thread's carver; false when it cannot be (the
// library is being unloaded, or no key is left), and then the carver holds
// no page between two blocks.
bool Register(Carver& carver) noexcept {
  Common::RecursiveLockGuard guard(registry.lock);
  if (registry.closed) return false;
  if (!registry.keyMade) {
    if (pthread_key_create(&registry.key, &ReleaseAtThreadExit) != 0) return false;
    registry.keyMade = true;
    // Constructed once, after the key, so it is destroyed at unload in
    // reverse order of construction with the library's other objects.
    static RegistryCloser closer;
  }
  if (pthread_setspecific(registry.key, &carver) != 0) return false;
  carver.previous = nullptr;
  carver.following = registry.first;
  if (registry.first != nullptr) registry.first->previous = &carver;
  registry.first = &carver;
  carver.registered = true;
  return true;
}

// Gives the carver a fresh page. Throws std::bad_alloc, with the carver
// unchanged, when no page can be had.
[[gnu::noinline]] void TakeNewPage(Carver& carver) {
  void* memory = ::operator new(kPageSize, std::align_val_t(kPageSize));
  Page* page = new (memory) Page{kHeld};
  Poison(FirstBlock(page), kPageCapacity);
  Retire(carver);
  carver.page = page;
  carver.next = FirstBlock(page);
  carver.carved = 0;
  carver.freed = 0;
  if (!carver.registered) Register(carver);
}

// Every block of the thread's current page is free again: carve it anew.
void Rewind(Carver& carver) noexcept {
  carver.page->count.store(kHeld, std::memory_order_relaxed);
  carver.next = FirstBlock(carver.page);
  carver.carved = 0;
  carver.freed = 0;
  Poison(FirstBlock(carver.page), kPageCapacity);
}

constexpr size_t Footprint(size_t size) noexcept {
  return ((size + kCarvedAlignment - 1) & ~(kCarvedAlignment - 1)) + kRedZone;
}

}  // namespace

void* CarveBlock(size_t size) {
  const size_t footprint = Footprint(size);
  if (size > kMaxCarvedBlock) throw std::bad_alloc();
  Carver& carver = tCarver;
  if (carver.page == nullptr || static_cast<size_t>(PageEnd(carver.page) - carver.next) < footprint)
    TakeNewPage(carver);
  char* block = carver.next;
  carver.next += footprint;
  ++carver.carved;
  Unpoison(block, size);
  // An unregistered carver would hold its page for ever.
  if (!carver.registered) Retire(carver);
  return block;
}

void ReleaseBlock(void* block, size_t size) noexcept {
  Poison(block, size);
  Page* page = PageOf(block);
  Carver& carver = tCarver;
  if (page == carver.page) {
    // Held by this thread: counted here; rewound once every block carved
    // is free, those freed by other threads included (acquire: their uses
    // of the blocks happen before the blocks are carved again).
    ++carver.freed;
    const uint64_t freedElsewhere = kHeld - page->count.load(std::memory_order_acquire);
    if (carver.freed + freedElsewhere == carver.carved) Rewind(carver);
    return;
  }
  if (page->count.fetch_sub(1, std::memory_order_acq_rel) == 1) FreePage(page);
}

size_t HeldPagesOfThisThread() noexcept { return tCarver.page != nullptr ? 1 : 0; }

static_assert(Footprint(kMaxCarvedBlock) <= kPageCapacity);

}  // namespace Por::Detail
