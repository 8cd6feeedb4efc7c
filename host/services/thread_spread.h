// State spread over per-thread slots, so that threads doing the same thing
// at once do not all write one cache line.
//
//   HostServices::SpreadCounter done;
//   done.Add();                        // on any thread: its own slot
//   uint64_t total = done.Sum();       // every slot
//
//   HostServices::SpreadSharedMutex mutex;
//   { std::shared_lock<HostServices::SpreadSharedMutex> reading(mutex); ... }
//   { std::unique_lock<HostServices::SpreadSharedMutex> writing(mutex); ... }
//
// A thread takes a slot the first time it uses any of these (slots are
// handed out in turn, kSpreadSlots of them, shared by threads beyond that)
// and keeps it for its lifetime.
//
// SpreadCounter: Add is a read-modify-write of the thread's slot only; Sum
// adds the slots up one after another, so it is exact once the adding
// threads are done (or when every Add it must see happened before it).
// Each slot only grows, so a Sum read while others add lies between the
// totals before and after it.
//
// SpreadSharedMutex: a reader locks the slot of its thread only, a writer
// every slot in order. Readers of different slots never write a common
// line; readers sharing a slot exclude each other. Writers come first: a
// writer announces itself before it takes the slots, and a reader that
// finds a writer announced steps back and waits at the writers' gate until
// it is through, so a writer waits only for the readers inside when it
// came, however many readers keep arriving (readers may wait while writers
// keep coming). The reader's fast path adds one load of a line that only
// writers write. Not recursive; a thread unlocks what it locked. Meets the
// SharedMutex requirements used by std::shared_lock and std::unique_lock
// (lock, unlock, lock_shared, unlock_shared).
#ifndef HOST_SERVICES_THREAD_SPREAD_H_
#define HOST_SERVICES_THREAD_SPREAD_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace HostServices {

inline constexpr size_t kSpreadSlots = 32;
// The alignment of a slot: two cache lines. A line is 64 bytes, but the
// adjacent-line prefetcher fetches lines in aligned pairs, so threads
// writing neighbouring lines of one pair still take the pair from each
// other. The same figure and reason as the add-on's per-thread slots
// (common/unix/thread_slot.h), which a host does not share code with.
inline constexpr size_t kCacheLine = 128;

// The slot of the calling thread, below kSpreadSlots.
size_t ThreadSlot() noexcept;

class SpreadCounter {
 public:
  void Add(uint64_t amount = 1) noexcept { slots_[ThreadSlot()].value.fetch_add(amount); }
  uint64_t Sum() const noexcept;

 private:
  struct alignas(kCacheLine) Slot {
    std::atomic<uint64_t> value{0};
  };
  Slot slots_[kSpreadSlots];
};

class SpreadSharedMutex {
 public:
  void lock();
  void unlock() noexcept;
  void lock_shared();
  void unlock_shared() noexcept { slots_[ThreadSlot()].mutex.unlock(); }

 private:
  struct alignas(kCacheLine) Slot {
    std::mutex mutex;
  };
  Slot slots_[kSpreadSlots];
  // Held by the writer that is in or on its way in: writers pass it one at
  // a time, and readers that stepped back for a writer wait on it.
  alignas(kCacheLine) std::mutex gate_;
  // Writers holding gate_ (0 or 1); read by every reader, written by
  // writers only.
  std::atomic<unsigned> writers_{0};
};

}  // namespace HostServices

#endif  // HOST_SERVICES_THREAD_SPREAD_H_
