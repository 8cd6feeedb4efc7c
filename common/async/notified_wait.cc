#include "common/async/notified_wait.h"

#include <new>

#include "common/async/synchronization_storage.h"
#include "common/error.h"
#include "common/unix/pause.h"

namespace Async {

void NotifyBeforeWait(uint32_t value) noexcept {
  try {
    GetSynchronizationStorage().NotifyWait(value);
  } catch (const std::bad_alloc&) {
    // The callbacks could not be told; the wait goes on all the same.
  } catch (const Common::Error&) {
  }
}

bool WaitNotified(Common::Event& event, uint32_t value, uint32_t ms) noexcept {
  NotifyBeforeWait(value);
  for (uint32_t waited = 0;; ++waited) {
    try {
      return event.Wait(ms == Common::Event::kInfinite ? ms : ms - waited);
    } catch (const std::bad_alloc&) {
      // No memory for the waiter entry: the event is unchanged and not
      // waited for. A wait of 0 ms never allocates; it also takes the
      // event's lock, so once it has seen the event set, the setting thread
      // is done with it.
      if (event.Wait(0)) return true;
      if (ms != Common::Event::kInfinite && waited >= ms) return false;
      Common::SleepMicroseconds(1000);
    }
  }
}

}  // namespace Async
