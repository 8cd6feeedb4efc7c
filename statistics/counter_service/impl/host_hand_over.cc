#include "statistics/counter_service/impl/host_hand_over.h"

#include <sched.h>
#include <time.h>

#include <utility>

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

HostHandOver::Reader::~Reader() { count.fetch_sub(1, std::memory_order_release); }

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

void HostHandOver::WaitOut(unsigned phase) const noexcept {
  for (const Slot& slot : slots) {
    for (unsigned spins = 0; slot.readers[phase].load(std::memory_order_seq_cst) != 0; ++spins) {
      // A reader holds its count while its call builds and starts a write:
      // microseconds. Yield first, then sleep a little between looks.
      if (spins < 64) {
        sched_yield();
      } else {
        const timespec pause{0, 100000};
        nanosleep(&pause, nullptr);
      }
    }
  }
}

}  // namespace Statistics
