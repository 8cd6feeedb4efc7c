// Waiting out the readers of a hand-over.
#include "common/async/hand_over.h"

#include "common/async/notified_wait.h"
#include "common/unix/event_unix.h"

namespace Async::Detail {
namespace {

// Exchanges waiting for readers, process-wide; read by every leaving
// reader, on a line that only a waiting Exchange writes.
alignas(Common::kNoFalseSharing) std::atomic<uint64_t> exchangesWaiting{0};

// Set by a reader that leaves its count at zero while an Exchange waits.
// Process-wide and made on first use, so that a reader may set it after the
// hand-over it left has gone.
Common::Event& ReaderLeft() noexcept {
  static Common::Event event(/*manualReset=*/false, /*signaled=*/false);
  return event;
}

// How long a waiting Exchange sleeps at most before it looks again: only a
// wake-up taken by another hand-over's Exchange makes it wait that long.
constexpr uint32_t kLookAgainMilliseconds = 10;

}  // namespace

void HandOverCounts::Leave(std::atomic<uint64_t>& count) noexcept {
  if (count.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
      exchangesWaiting.load(std::memory_order_seq_cst) != 0) {
    ReaderLeft().Set();
  }
}

void HandOverCounts::WaitOutReaders() noexcept {
  // A reader of the old object counted itself in either phase before the
  // swap. New readers count in the current phase: first wait out the other
  // one (only readers that read the phase before the last exchange can be
  // there), then move new readers over to it and wait out this one, which
  // then only loses readers. Relaxed read of the phase: only Exchange
  // writes it, one at a time.
  const unsigned now = phase.load(std::memory_order_relaxed) & 1;
  WaitOut(now ^ 1);
  phase.store(now ^ 1, std::memory_order_seq_cst);
  WaitOut(now);
}

void HandOverCounts::WaitOut(unsigned which) const noexcept {
  for (const Slot& slot : slots) {
    if (slot.readers[which].load(std::memory_order_seq_cst) == 0) continue;
    // The event may carry a Set of an earlier wait; looking again after
    // each wake-up absorbs it.
    exchangesWaiting.fetch_add(1, std::memory_order_seq_cst);
    while (slot.readers[which].load(std::memory_order_seq_cst) != 0) {
      WaitNotified(ReaderLeft(), 0, kLookAgainMilliseconds);
    }
    exchangesWaiting.fetch_sub(1, std::memory_order_seq_cst);
  }
}

}  // namespace Async::Detail
