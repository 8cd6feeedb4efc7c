// Async::HandOver<T>: an object read by calls on any thread while one
// owner replaces it, and deleted only once no call can still be using it.
//
//   Async::HandOver<Service> handOver;
//   if (Async::HandOver<Service>::Reader reader(handOver); reader.Get() != nullptr) {
//     reader.Get()->Serve();                  // the object stays alive
//   }
//   std::unique_ptr<Service> old = handOver.Exchange(std::move(next));
//   old.reset();                              // no reader uses it any more
//
// A reader pins the object it read until it goes: Exchange sets the new
// object at once (later readers see it) and returns the old one only after
// every reader that may have read it has gone. A call thus lands in the old
// object or the new one, and the old one is deleted only after its last
// reader has left.
//
// Readers write no line that every call writes: each thread counts itself
// in the reader counts of its thread slot (common/unix/thread_slot.h), on a
// line pair of its own. Each slot has two counts, one per phase; Exchange
// moves new readers to the other phase and waits out both, so that readers
// arriving all the time cannot keep it waiting.
//
// Memory orders. The reader's count and its read of the object, and the
// owner's swap of the object and its reads of the counts, are sequentially
// consistent: in their single total order, a reader that read the old
// object read it before the swap, and counted itself before that read, so
// its count is raised before the owner's looks, which come after the swap,
// and the owner waits for it. A reader that counts itself after those looks
// reads the new object. The reader's read of the phase is sequentially
// consistent for the same reason (it picks the count the owner will look
// at, see Exchange). Leaving is sequentially consistent too: its drop
// comes after the reader's use of the object (release), the owner's look
// that sees the drop orders the deletion after that use (acquire), and it
// is ordered against a waiting owner's count of itself (below).
//
// Waiting: Exchange blocks on an event until the readers of the old object
// have gone (a reader holds its count while its call builds and starts its
// work: microseconds), telling the host's synchronization storage before
// each wait (Async::WaitNotified). A waiting owner counts itself in a
// process-wide count of waiting exchanges before it looks at a reader
// count again; a reader that drops its count to zero looks at that count
// after the drop, so either it sees the owner waiting and sets the event,
// or the owner sees the drop. The event and the count are process-wide, not
// the hand-over's: a leaving reader's drop is its last touch of the
// hand-over, which may be deleted at once after it. Two exchanges of
// different hand-overs waiting at once may take each other's wake-up; each
// looks again after at most 10 ms.
//
// Thread safety: any number of readers on any threads at once, with at most
// one Exchange at a time. Exchange must not be called from inside a reader.
#ifndef COMMON_ASYNC_HAND_OVER_H_
#define COMMON_ASYNC_HAND_OVER_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/non_copyable.h"
#include "common/unix/thread_slot.h"

namespace Async {
namespace Detail {

// The reader counts and the waiting, which do not depend on the type.
class HandOverCounts : private Common::NonCopyable {
 public:
  // Counts the calling thread in as a reader of the current phase and
  // returns its count.
  std::atomic<uint64_t>& Enter() noexcept {
    std::atomic<uint64_t>& count =
        slots[Common::ThreadSlot()].readers[phase.load(std::memory_order_seq_cst) & 1];
    count.fetch_add(1, std::memory_order_seq_cst);
    return count;
  }
  // Counts the reader out; wakes a waiting Exchange when it was the last
  // reader of its count. Touches only `count` and process-wide objects, as
  // the hand-over may be deleted as soon as the count has dropped.
  static void Leave(std::atomic<uint64_t>& count) noexcept;

  // After the object was swapped: returns once every reader that counted
  // itself before the swap has left.
  void WaitOutReaders() noexcept;

 private:
  struct alignas(Common::kNoFalseSharing) Slot {
    std::atomic<uint64_t> readers[2] = {0, 0};
  };
  // Returns once every count of `which` phase has been seen at zero.
  void WaitOut(unsigned which) const noexcept;

  std::atomic<unsigned> phase{0};
  Slot slots[Common::kThreadSlots];
};

}  // namespace Detail

template <typename T>
class HandOver : private Common::NonCopyable {
 public:
  class Reader : private Common::NonCopyable {
   public:
    explicit Reader(HandOver& handOver) noexcept
        : count(handOver.counts.Enter()),
          object(handOver.current.load(std::memory_order_seq_cst)) {}
    ~Reader() { Detail::HandOverCounts::Leave(count); }

    // The object read, or null when there is none. Alive while this lives.
    T* Get() const noexcept { return object; }

   private:
    std::atomic<uint64_t>& count;
    T* const object;
  };

  HandOver() noexcept = default;
  // Deletes the object still held; no reader may be left.
  ~HandOver() { delete current.load(std::memory_order_relaxed); }

  // Sets `next` (may be null) as the object and returns the previous one
  // once no reader can still be using it.
  std::unique_ptr<T> Exchange(std::unique_ptr<T> next) noexcept {
    std::unique_ptr<T> old(current.exchange(next.release(), std::memory_order_seq_cst));
    counts.WaitOutReaders();
    return old;
  }

  // Whether an object is set (a snapshot).
  bool HasObject() const noexcept { return current.load(std::memory_order_acquire) != nullptr; }

 private:
  std::atomic<T*> current{nullptr};
  Detail::HandOverCounts counts;
};

}  // namespace Async

#endif  // COMMON_ASYNC_HAND_OVER_H_
