#include "statistics/counter_service/impl/host_hand_over.h"

#include <utility>

#include "common/async/notified_wait.h"
#include "common/unix/event_unix.h"

namespace Statistics {

namespace {

// The slot of the calling thread: handed out in turn to threads as they
// first read, so that up to kSlots threads count on lines of their own.
// One shared increment per thread, none per call.
size_t ThreadSlot() noexcept {
  static std::atomic<size_t> next{0};
  thread_local size_t slot = SIZE_MAX;
  if (slot == SIZE_MAX) slot = next.fetch_add(1, std::memory_order_relaxed) % HostHandOver::kSlots;
  return slot;
}

// Exchanges waiting for readers, process-wide; read by every leaving reader,
// on a line that only a waiting Exchange writes.
alignas(128) std::atomic<uint64_t> exchangesWaiting{0};

// Set by a reader that leaves its count at zero while an Exchange waits.
// Process-wide and made on first use, so that a reader may set it after the
// hand-over it left has gone.
Common::Event& ReaderLeft() noexcept {
  static Common::Event event(/*manualReset=*/false, /*signaled=*/false);
  return event;
}

// How long a waiting Exchange sleeps at most before it looks again: only
// a wake-up taken by another hand-over's Exchange makes it wait that long.
constexpr uint32_t kLookAgainMilliseconds = 10;

}  // namespace

// The count goes up before the object is read; both are sequentially
// consistent, so an Exchange whose swap comes after the read finds the
// count raised when it looks afterwards.
HostHandOver::Reader::Reader(HostHandOver& handOver) noexcept
    : count(
          handOver.slots[ThreadSlot()].readers[handOver.phase.load(std::memory_order_seq_cst) & 1]),
      object(nullptr) {
  count.fetch_add(1, std::memory_order_seq_cst);
  object = handOver.current.load(std::memory_order_seq_cst);
}

// Sequentially consistent, as a waiting Exchange's count of itself and its
// look at the counts: either this reader sees the Exchange counted, or the
// Exchange sees the count this reader left. After the decrement only
// process-wide objects are touched.
HostHandOver::Reader::~Reader() {
  if (count.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
      exchangesWaiting.load(std::memory_order_seq_cst) != 0) {
    ReaderLeft().Set();
  }
}

HostHandOver::~HostHandOver() { delete current.load(std::memory_order_relaxed); }

std::unique_ptr<CounterService> HostHandOver::Exchange(
    std::unique_ptr<CounterService> next) noexcept {
  std::unique_ptr<CounterService> old(current.exchange(next.release(), std::memory_order_seq_cst));
  // A reader of the old object counted itself in either phase before the
  // swap. New readers count in the current phase: first wait out the other
  // one (only readers that read the phase before the last Exchange can be
  // there), then move new readers over to it and wait out this one.
  const unsigned now = phase.load(std::memory_order_relaxed) & 1;
  WaitOut(now ^ 1);
  phase.store(now ^ 1, std::memory_order_seq_cst);
  WaitOut(now);
  return old;
}

void HostHandOver::WaitOut(unsigned phase) noexcept {
  for (const Slot& slot : slots) {
    if (slot.readers[phase].load(std::memory_order_seq_cst) == 0) continue;
    // A reader holds its count while its call builds and starts a write:
    // microseconds. The event may carry a Set of an earlier wait; looking
    // again after each wake-up absorbs it.
    exchangesWaiting.fetch_add(1, std::memory_order_seq_cst);
    while (slot.readers[phase].load(std::memory_order_seq_cst) != 0) {
      Async::WaitNotified(ReaderLeft(), 0, kLookAgainMilliseconds);
    }
    exchangesWaiting.fetch_sub(1, std::memory_order_seq_cst);
  }
}

}  // namespace Statistics
