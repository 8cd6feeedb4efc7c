/*
 * Deals threads a slot index each, and walks the whole slot array where a total or an exclusive
 * lock is needed.
 */
#include "host/services/thread_spread.h"

namespace HostServices {

namespace {

std::atomic<size_t> lastSlot{0};

}  // namespace

size_t ThreadSlot() noexcept {
  // The 33rd thread draws 32, and 32 % 32 puts it back in slot 0.
  thread_local const size_t slot = lastSlot.fetch_add(1, std::memory_order_relaxed) % kSpreadSlots;
  return slot;
}

uint64_t SpreadCounter::Sum() const noexcept {
  uint64_t total = 0;
  for (const Slot& slot : slots_) total += slot.value.load();
  return total;
}

void SpreadSharedMutex::lock() {
  // One fixed order keeps two writers from deadlocking, each holding a slot the other awaits.
  for (Slot& slot : slots_) slot.mutex.lock();
}

void SpreadSharedMutex::unlock() noexcept {
  for (size_t i = kSpreadSlots; i-- > 0;) slots_[i].mutex.unlock();
}

}  // namespace HostServices
