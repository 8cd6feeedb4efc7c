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

void SpreadSharedMutex::lock_shared() {
  Slot& slot = slots_[ThreadSlot()];
  for (;;) {
    slot.mutex.lock();
    // Sequentially consistent with the writer's announcement: either this
    // reader sees it, or the writer's lock of this slot comes after the
    // reader's unlock.
    if (writers_.load() == 0) return;
    slot.mutex.unlock();
    // A writer is in or on its way: wait until it is through.
    std::lock_guard<std::mutex> wait(gate_);
  }
}

void SpreadSharedMutex::lock() {
  gate_.lock();
  writers_.store(1);
  for (Slot& slot : slots_) slot.mutex.lock();
}

void SpreadSharedMutex::unlock() noexcept {
  for (size_t i = kSpreadSlots; i-- > 0;) slots_[i].mutex.unlock();
  writers_.store(0);
  gate_.unlock();
}

}  // namespace HostServices
