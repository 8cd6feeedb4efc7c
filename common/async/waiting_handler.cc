// Blocking until a result arrives.
#include "common/async/waiting_handler.h"

#include "common/async/notified_wait.h"

namespace Async {

void WaitingHandler::Completed(const Common::Error& completed) {
  // The result is written before the event is set; the event's lock orders
  // this write before the waiting thread's read.
  result = completed;
  event.Set();
}

Common::Error WaitingHandler::Wait(uint32_t value) noexcept {
  WaitNotified(event, value);
  return result;
}

}  // namespace Async
