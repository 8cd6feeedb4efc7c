// Waiting out the readers of a hand-over.
#include "common/async/hand_over.h"

#include <new>

#include "common/async/synchronization_storage.h"
#include "common/error.h"
#include "common/unix/pause.h"

namespace Async::Detail {

void HandOverCounts::WaitOutReaders() noexcept {
  // A reader of the old object counted itself in either phase before the
  // swap. New readers count in the current phase: first wait out the other
  // one (only readers that read the phase before the last exchange can be
  // there), then move new readers over to it and wait out this one, which
  // then only loses readers. Relaxed read of the phase: only Exchange
  // writes it, one at a time.
  const unsigned now = phase.load(std::memory_order_relaxed) & 1;
  bool told = false;
  WaitOut(now ^ 1, told);
  phase.store(now ^ 1, std::memory_order_seq_cst);
  WaitOut(now, told);
}

void HandOverCounts::WaitOut(unsigned which, bool& told) const noexcept {
  for (const Slot& slot : slots) {
    for (uint32_t looks = 0; slot.readers[which].load(std::memory_order_seq_cst) != 0; ++looks) {
      if (!told) {
        told = true;
        try {
          GetSynchronizationStorage().NotifyWait(0);
        } catch (const std::bad_alloc&) {
          // The callbacks could not be told; the wait is short all the same.
        } catch (const Common::Error&) {
        }
      }
      Common::PauseBeforeLookingAgain(looks);
    }
  }
}

}  // namespace Async::Detail
