// Common::Event: a signal that threads wait for, with automatic or manual
// reset and waits with a time limit.
//
// A manual-reset event, once Set, releases every current waiter and stays set
// for later waits. An automatic-reset event releases at most one waiter per
// Set; with nobody waiting it stays set until the next Wait, which takes it
// (clears it) and returns true. There is no Reset.
//
//   Common::Event done(/*manualReset=*/true, /*signaled=*/false);
//   // worker thread:   ...; done.Set();
//   // waiting thread:  if (!done.Wait(5000)) { ... gave up after 5 s ... }
//
// Waits:
// - Wait(0) never blocks: true only if the event is set now.
// - Wait(kInfinite) blocks until a Set releases this wait.
// - Wait(ms) blocks until a Set releases it or until the deadline, the time of
//   day at the call plus `ms`, passes. The deadline is on the realtime clock,
//   so moving the system clock moves it. A deadline already in the past times
//   out at once (after one check of the event). Spurious wake-ups of the
//   underlying condition variable are absorbed: a wait returns true only when
//   a Set picked it, and false only after its deadline.
// A waiter that timed out is never picked by a later Set, so that Set leaves
// the event set for the next waiter.
//
// Destruction: no thread may be waiting. Destroying an event that is being
// waited for is reported by a safe assertion, which never throws (the
// waiters are then left pointing at freed memory). It may be destroyed as soon as the last Wait
// that it matters for has returned, even right after a Set by another thread
// has returned.
//
// This class is thread-safe. Order of release among several waiters of a
// manual-reset event is not promised; for an automatic-reset event the longest
// waiter that has not timed out is released first.
#ifndef COMMON_UNIX_EVENT_UNIX_H_
#define COMMON_UNIX_EVENT_UNIX_H_

#include <cstddef>
#include <cstdint>
#include <list>

#include "common/non_copyable.h"
#include "common/unix/mutex_unix.h"

namespace Common {

class Event : private NonCopyable {
 public:
  // Waits without a time limit.
  static constexpr uint32_t kInfinite = 0xFFFFFFFF;

  Event(bool manualReset, bool signaled);
  ~Event();

  // Sets the event (see the class comment). Does nothing if it is set.
  void Set();

  // Waits up to `ms` milliseconds (kInfinite: no limit) for the event.
  // Returns true if the event was set for this wait. A wait that has to
  // block allocates its entry in the waiter list: when that fails it throws
  // std::bad_alloc, with the event unlocked and unchanged (it was not set for
  // this wait and is not waited for by it).
  bool Wait(uint32_t ms);

  // Whether a wait ever had to block (the waiter list exists). For tests.
  bool HasWaiterList() const;
  // The number of waits blocked right now. For tests; stale once returned.
  size_t WaitingCount() const;

 private:
  struct Waiter;

  mutable Mutex lock_;
  std::list<Waiter*>* waiters_ = nullptr;  // guarded by lock_; null until a wait blocks
  bool manualReset_;
  bool signaled_;  // guarded by lock_
};

}  // namespace Common

#endif  // COMMON_UNIX_EVENT_UNIX_H_
