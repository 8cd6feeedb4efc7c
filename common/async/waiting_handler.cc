// Blocking until a result arrives.
#include "common/async/waiting_handler.h"

#include <new>

#include "common/async/synchronization_storage.h"
#include "common/unix/pause.h"

namespace Async {

void WaitingHandler::Completed(const Common::Error& completed) {
  // The result is written before the event is set; the event's lock orders
  // this write before the waiting thread's read.
  result = completed;
  event.Set();
}

Common::Error WaitingHandler::Wait(uint32_t value) noexcept {
  try {
    GetSynchronizationStorage().NotifyWait(value);
  } catch (const std::bad_alloc&) {
    // The callbacks could not be told; the wait goes on all the same.
  } catch (const Common::Error&) {
  }
  for (;;) {
    try {
      event.Wait(Common::Event::kInfinite);
      break;
    } catch (const std::bad_alloc&) {
      // No memory for the waiter entry: the event is unchanged and not
      // waited for. A wait of 0 ms never allocates; it also takes the
      // event's lock, so once it has seen the event set, the completing
      // thread is done with this handler.
      if (event.Wait(0)) break;
      Common::SleepMicroseconds(1000);
    }
  }
  return result;
}

}  // namespace Async
