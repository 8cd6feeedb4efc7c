// Async::WaitNotified: the one way the library blocks a thread on an event:
// it tells the synchronization storage first (NotifyWait), so that a host
// whose storage completes pending work when a thread is about to block can
// do so, then waits.
//
//   if (!done.Wait(0)) Async::WaitNotified(done, 0);   // blocks until Set
//
// Thread safety: as Common::Event; the storage is the calling thread's.
#ifndef COMMON_ASYNC_NOTIFIED_WAIT_H_
#define COMMON_ASYNC_NOTIFIED_WAIT_H_

#include <cstdint>

#include "common/unix/event_unix.h"

namespace Async {

// Tells the synchronization storage (GetSynchronizationStorage) with
// `value` that this thread is about to wait. Never fails: a callback that
// throws std::bad_alloc or a Common::Error does not stop the wait that
// follows. For waits that block on something other than an event.
void NotifyBeforeWait(uint32_t value) noexcept;

// Notifies the synchronization storage (NotifyBeforeWait) with
// `value`, then blocks until `event` is set for this wait or `ms`
// milliseconds have passed (Common::Event::kInfinite: no limit); returns
// whether the event was set for it. Never fails: a callback that throws
// std::bad_alloc or a Common::Error does not stop the wait, and when the
// event cannot allocate its waiter entry the wait looks at the event every
// millisecond instead, trying to block again each time, until the event is
// set or the time is up.
bool WaitNotified(Common::Event& event, uint32_t value,
                  uint32_t ms = Common::Event::kInfinite) noexcept;

}  // namespace Async

#endif  // COMMON_ASYNC_NOTIFIED_WAIT_H_
