// Giving the processor away while waiting for another thread: the one place
// where the library yields or sleeps.
//
//   for (unsigned looks = 0; !done.load(std::memory_order_acquire); ++looks) {
//     Common::PauseBeforeLookingAgain(looks);
//   }
//
// Thread safety: any thread.
#ifndef COMMON_UNIX_PAUSE_H_
#define COMMON_UNIX_PAUSE_H_

#include <cstdint>

namespace Common {

// Lets other threads run (sched_yield).
void YieldProcessor() noexcept;

// Sleeps for about `microseconds` (nanosleep; a signal may cut it short).
void SleepMicroseconds(uint32_t microseconds) noexcept;

// For a loop that waits for another thread to finish something short: the
// first 64 looks yield, later ones sleep 100 microseconds, so that a wait
// that turns out long costs no processor. `looks` counts the looks so far.
void PauseBeforeLookingAgain(uint32_t looks) noexcept;

}  // namespace Common

#endif  // COMMON_UNIX_PAUSE_H_
