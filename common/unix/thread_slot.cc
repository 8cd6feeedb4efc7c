#include "common/unix/thread_slot.h"

#include <atomic>
#include <cstdint>

namespace Common {

size_t ThreadSlot() noexcept {
  // Relaxed: a slot only has to be some slot; sharing one costs speed only.
  static constinit std::atomic<size_t> next{0};
  static constinit thread_local size_t slot = SIZE_MAX;
  if (slot == SIZE_MAX) [[unlikely]] {
    slot = next.fetch_add(1, std::memory_order_relaxed) % kThreadSlots;
  }
  return slot;
}

}  // namespace Common
