#include "common/unix/event_unix.h"

#include <pthread.h>
#include <sys/time.h>

#include <cstdint>
#include <ctime>
#include <list>

#include "common/safe_assert.h"
#include "common/unix/mutex_unix.h"

// What this asks of pthreads: condition variables on the default (realtime)
// clock, waited on with a recursive mutex that is locked exactly once by the
// waiting thread (so pthread_cond_wait releases it completely).
//
// Protocol: the event's fields are guarded by lock_. Each blocked Wait owns a
// Waiter on its stack and appends it to waiters_; the waiter's wokenBy is
// guarded by the waiter's own mutex and is written once: by a Set (this
// event) or by the timing-out wait (all ones). Whoever writes it first claims
// the waiter, so a Set and a timeout can never both claim it. The waiter stays
// in the list until its Wait relocks lock_ and removes it, so a Set walking
// the list under lock_ never sees a waiter whose stack frame is gone.

namespace Common {
namespace {

constexpr char kFile[] = "common/unix/event_unix";

// wokenBy of a waiter whose wait timed out.
const Event* TimedOut() { return reinterpret_cast<const Event*>(~uintptr_t{0}); }

// The time of day plus `ms` milliseconds, as the absolute time limit of
// pthread_cond_timedwait.
timespec DeadlineAfter(uint32_t ms) {
  timeval now;
  gettimeofday(&now, nullptr);
  int64_t seconds = static_cast<int64_t>(now.tv_sec) + ms / 1000;
  int64_t micros = static_cast<int64_t>(now.tv_usec) + 1000 * static_cast<int64_t>(ms % 1000);
  seconds += micros / 1000000;
  micros %= 1000000;
  timespec deadline;
  deadline.tv_sec = static_cast<time_t>(seconds);
  deadline.tv_nsec = static_cast<long>(micros * 1000);
  return deadline;
}

}  // namespace

struct Event::Waiter {
  Waiter() { pthread_cond_init(&condition, nullptr); }
  ~Waiter() { pthread_cond_destroy(&condition); }
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  pthread_cond_t condition;
  Mutex mutex;
  const Event* wokenBy = nullptr;  // guarded by mutex
};

Event::Event(bool manualReset, bool signaled) : manualReset_(manualReset), signaled_(signaled) {}

Event::~Event() {
  lock_.Lock();
  if (waiters_ != nullptr && !waiters_->empty()) {
    SafeAssert("EVENT_DATA.Waiters->empty() || !\"Destroying Event which is being Wait()'ed for\"",
               kFile, 191);
    waiters_->clear();
  }
  delete waiters_;
  waiters_ = nullptr;
  lock_.Unlock();
}

void Event::Set() {
  MutexLock guard(lock_);
  if (signaled_) return;
  signaled_ = true;
  if (waiters_ == nullptr) return;
  for (Waiter* waiter : *waiters_) {
    if (waiter == nullptr) {
      SafeAssert("waiter", kFile, 213);
      continue;
    }
    MutexLock waiterGuard(waiter->mutex);
    if (waiter->wokenBy != nullptr) continue;  // timed out, or claimed already
    waiter->wokenBy = this;
    pthread_cond_signal(&waiter->condition);
    if (!manualReset_) {
      // One waiter took the signal; the event is not left set.
      signaled_ = false;
      return;
    }
  }
}

bool Event::Wait(uint32_t ms) {
  Waiter waiter;
  {
    // A guard, not a Lock/Unlock pair: making the list or its entry may
    // throw std::bad_alloc, which must not leave lock_ held.
    MutexLock guard(lock_);
    if (signaled_) {
      if (!manualReset_) signaled_ = false;
      return true;
    }
    if (ms == 0) return false;
    if (waiters_ == nullptr) waiters_ = new std::list<Waiter*>;
    waiters_->push_back(&waiter);
  }

  waiter.mutex.Lock();
  if (ms == kInfinite) {
    // Loops over spurious wake-ups until a Set claims the waiter.
    while (waiter.wokenBy == nullptr) {
      const int res = pthread_cond_wait(&waiter.condition, &waiter.mutex.mutex_);
      if (res != 0) SafeAssert("res == 0 || !\"pthread_cond_wait() failed\"", kFile, 103);
    }
  } else {
    // Spurious wake-ups loop back to the same absolute deadline; a deadline
    // in the past makes the first timed wait return ETIMEDOUT at once.
    const timespec deadline = DeadlineAfter(ms);
    while (waiter.wokenBy == nullptr) {
      const int res = pthread_cond_timedwait(&waiter.condition, &waiter.mutex.mutex_, &deadline);
      if (res != 0) break;  // ETIMEDOUT; any other failure also ends the wait
    }
    if (waiter.wokenBy == nullptr) waiter.wokenBy = TimedOut();
  }
  const bool result = waiter.wokenBy == this;
  waiter.mutex.Unlock();
  if (ms == kInfinite && !result) SafeAssert("millisec != ~0U || result", kFile, 273);

  MutexLock guard(lock_);
  waiters_->remove(&waiter);  // frees the entry; allocates nothing
  return result;
}

bool Event::HasWaiterList() const {
  MutexLock guard(lock_);
  return waiters_ != nullptr;
}

size_t Event::WaitingCount() const {
  MutexLock guard(lock_);
  return waiters_ == nullptr ? 0 : waiters_->size();
}

}  // namespace Common
