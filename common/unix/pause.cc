#include "common/unix/pause.h"

#include <sched.h>
#include <time.h>

namespace Common {

void YieldProcessor() noexcept { sched_yield(); }

void SleepMicroseconds(uint32_t microseconds) noexcept {
  const timespec pause{static_cast<time_t>(microseconds / 1000000),
                       static_cast<long>(microseconds % 1000000) * 1000};
  nanosleep(&pause, nullptr);
}

void PauseBeforeLookingAgain(uint32_t looks) noexcept {
  if (looks < 64) {
    YieldProcessor();
  } else {
    SleepMicroseconds(100);
  }
}

}  // namespace Common
