// Statistics::HostHandOver: the component's host object, read by counter
// calls on any thread while Start and Stop replace it.
//
//   if (HostHandOver::Reader reader(handOver); reader.Get() != nullptr) {
//     reader.Get()->IncrementCounters(names, 1);   // the object stays alive
//   }
//   std::unique_ptr<CounterService> old = handOver.Exchange(std::move(next));
//   old.reset();   // no call reads it any more
//
// A reader pins the object it read until it goes: Exchange sets the new
// object at once (later readers see it) and returns the old one only after
// every reader that may have read it has gone. A call thus lands in the old
// object or the new one, and the old one is deleted only after its last
// call has started its work there.
//
// Readers write no line that every call writes: each thread counts itself
// in one of kSlots reader counts, each on a line of its own, chosen once
// per thread. Each slot has two counts, one per phase; Exchange moves new
// readers to the other phase and waits out both, so that readers arriving
// all the time cannot keep it waiting.
//
// Waiting: Exchange blocks on an event until the readers of the old object
// have gone, telling the host's synchronization storage before each wait
// (Async::WaitNotified). A reader that leaves its count at zero while some
// Exchange waits sets the event. Both the event and the flag that says an
// Exchange waits are process-wide, not the hand-over's: a leaving reader's
// decrement is its last touch of the hand-over, which may be deleted at
// once after it. Two Exchanges of different hand-overs waiting at once may
// take each other's wake-up; each then looks again after a short time.
//
// Thread safety: any number of readers on any threads at once, with at most
// one Exchange at a time (the host's component management starts and stops
// a component one call at a time). Exchange blocks until the readers of the
// old object have gone; it must not be called from inside a reader.
#ifndef STATISTICS_COUNTER_SERVICE_IMPL_HOST_HAND_OVER_H_
#define STATISTICS_COUNTER_SERVICE_IMPL_HOST_HAND_OVER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/non_copyable.h"
#include "statistics/counter_service/counter_service.h"

namespace Statistics {

class HostHandOver : private Common::NonCopyable {
 public:
  static constexpr size_t kSlots = 64;

  class Reader : private Common::NonCopyable {
   public:
    explicit Reader(HostHandOver& handOver) noexcept;
    ~Reader();

    // The object read, or null when there is none. Alive while this lives.
    CounterService* Get() const noexcept { return object; }

   private:
    std::atomic<uint64_t>& count;
    CounterService* object;
  };

  HostHandOver() = default;
  // The object still held is deleted; no reader may be left.
  ~HostHandOver();

  // Sets `next` (may be null) as the object and returns the previous one
  // once no reader can still be using it.
  std::unique_ptr<CounterService> Exchange(std::unique_ptr<CounterService> next) noexcept;

  // Whether an object is set (a snapshot).
  bool HasObject() const noexcept { return current.load(std::memory_order_acquire) != nullptr; }

 private:
  // Two reader counts, one per phase, on a line (and its prefetch pair) of
  // their own.
  struct alignas(128) Slot {
    std::atomic<uint64_t> readers[2] = {0, 0};
  };

  // Returns once every reader count of `phase` is zero.
  void WaitOut(unsigned phase) noexcept;

  std::atomic<CounterService*> current{nullptr};
  std::atomic<unsigned> phase{0};
  Slot slots[kSlots];
};

}  // namespace Statistics

#endif  // STATISTICS_COUNTER_SERVICE_IMPL_HOST_HAND_OVER_H_
