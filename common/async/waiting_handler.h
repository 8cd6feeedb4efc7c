// Async::WaitingHandler: lets a thread block until a job's result arrives.
//
// Made on the waiting thread's stack, given as the finishing handler of a
// run, waited on, and destroyed after the wait returns:
//
//   Async::JobControl control;
//   Async::WaitingHandler waiting;
//   control.Run(action, &waiting, nullptr);
//   Common::Error result = waiting.Wait(0);
//
// Before it blocks, Wait notifies the thread's synchronization callbacks
// (synchronization_callback.h, synchronization_storage.h). A result that
// arrived before Wait is kept: Wait then returns at once.
//
// One handler serves one result. Completed may run on any thread; the
// result is stored before the event is set, and the event's own lock orders
// the two threads. The handler must not be destroyed while a thread waits on
// it (the event asserts), but may be destroyed as soon as Wait has returned,
// even while the completing thread is still returning from Completed.
#ifndef COMMON_ASYNC_WAITING_HANDLER_H_
#define COMMON_ASYNC_WAITING_HANDLER_H_

#include <cstdint>

#include "common/async/action_handler.h"
#include "common/error.h"
#include "common/unix/event_unix.h"

namespace Async {

class WaitingHandler : public ActionHandler {
 public:
  WaitingHandler() noexcept : event(/*manualReset=*/false, /*signaled=*/false) {}

  // Stores `completed` as the result, then wakes the waiting thread.
  void Completed(const Common::Error& completed) override;

  // Notifies the synchronization callbacks with `value`, blocks until
  // Completed has been called, and returns a copy of the result. Never
  // fails: when the event cannot allocate its waiter entry (the first wait
  // of an event that has to block makes one), the wait checks the event
  // every millisecond instead, trying to block again each time, until the
  // result has arrived. A callback that throws std::bad_alloc or a
  // Common::Error does not stop the wait.
  Common::Error Wait(uint32_t value) noexcept;

 private:
  Common::Event event;
  Common::Error result;  // written before event is set; read after the wait
};

}  // namespace Async

#endif  // COMMON_ASYNC_WAITING_HANDLER_H_
