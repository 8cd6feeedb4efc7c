#include "common/unix/recursive_lock.h"

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>

// What this asks of POSIX: an unnamed, process-private semaphore (sem_init
// with pshared 0) that counts posts, so a post that comes before the matching
// sem_wait is not lost. pthread_t is compared with ==; on Linux it is an
// integer, and 0 is never the identifier of a live thread.
//
// Protocol. lockCount_ counts the threads that hold or want the lock. The
// thread whose increment finds 0 owns the lock at once; any other thread
// (unless it is the owner, recursing) sleeps on the semaphore. The owner's
// last Unlock clears owner_ and decrements; if its decrement finds more than
// 1, some thread is asleep or about to sleep, and one post hands the lock
// over. Ownership thus passes either through lockCount_ (increment seeing 0
// after the previous owner's decrement) or through the semaphore (post, then
// wait); both carry the previous owner's writes to the next owner.

namespace Common {
namespace {

// The semaphore_ value while a tear-down has it.
sem_t* TearingDown() { return reinterpret_cast<sem_t*>(~uintptr_t{0}); }

// Waits until semaphore_ no longer holds the tear-down marker and returns it.
sem_t* WaitOutTearDown(std::atomic<sem_t*>& semaphore, sem_t* value) {
  while (value == TearingDown()) {
    // Acquire: when the tear-down puts the semaphore back (or clears it),
    // the semaphore's initialisation by its creator is visible to us.
    value = semaphore.load(std::memory_order_acquire);
  }
  return value;
}

}  // namespace

RecursiveLock::~RecursiveLock() { TearDown(); }

void RecursiveLock::Lock() {
  const pthread_t self = pthread_self();
  // Seq_cst: acquire so that, when we find 0, the previous owner's writes
  // (released by its decrement) are visible; and sequentially consistent
  // because it pairs with a tear-down in the Dekker pattern described at
  // TearDownStep (our increment, then our load of semaphore_).
  const int64_t old = lockCount_.fetch_add(1, std::memory_order_seq_cst);
  if (old != 0) {
    // Relaxed: owner_ can equal self only through our own earlier store, and
    // a thread always sees its own latest store (or a later one by another
    // thread, which is never self). Another thread's value only tells us we
    // are not the owner, which is all we need.
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++recursion_;
      if (destroyed_) TearDownStep();
      return;
    }
    sem_t* semaphore = GetSemaphore(/*waiter=*/true);
    // sem_wait acquires what the releasing owner did before its sem_post.
    while (sem_wait(semaphore) != 0) {
    }
  }
  recursion_ = 1;
  // Relaxed: only we read our own identifier as "self" (see above).
  owner_.store(self, std::memory_order_relaxed);
  if (destroyed_) TearDownStep();
}

void RecursiveLock::Unlock() {
  if (recursion_-- == 1) {
    // Seq_cst (a full barrier on its own; ThreadSanitizer does not model
    // stand-alone fences): the cleared owner_ is visible before the
    // decrement that lets another thread in.
    owner_.store(0, std::memory_order_seq_cst);
    // Acq_rel: release hands our writes to the next owner (whether it gets
    // in through lockCount_ or through our post); acquire pairs with the
    // increments of threads that came to wait.
    const int64_t previous = lockCount_.fetch_sub(1, std::memory_order_acq_rel);
    if (previous > 1) sem_post(GetSemaphore(/*waiter=*/false));
    return;
  }
  // A recursive level: only the count of holders goes down. Relaxed: we
  // still hold the lock, nothing is handed over.
  lockCount_.fetch_sub(1, std::memory_order_relaxed);
}

void RecursiveLock::TearDown() {
  Lock();
  destroyed_ = true;
  TearDownStep();
  Unlock();
}

sem_t* RecursiveLock::GetSemaphore(bool waiter) {
  // Only the owner tears down, and the owner never needs the semaphore while
  // doing so, so a poster (the owner) cannot meet the marker; waiting it out
  // is right for both callers all the same.
  (void)waiter;
  sem_t* created = nullptr;
  for (;;) {
    // Seq_cst: acquire, so that a semaphore installed by another thread is
    // initialised; sequentially consistent for the Dekker pairing with
    // TearDownStep.
    sem_t* current = WaitOutTearDown(semaphore_, semaphore_.load(std::memory_order_seq_cst));
    if (current != nullptr) {
      if (created != nullptr) {
        sem_destroy(created);
        delete created;
      }
      return current;
    }
    if (created == nullptr) {
      created = new sem_t;
      sem_init(created, 0, 0);
    }
    sem_t* expected = nullptr;
    // Acq_rel on success: release publishes the initialised semaphore. On
    // failure another thread installed one, or a tear-down holds the slot
    // (and may put back null): look again. Acquire on failure is not needed,
    // the next load above acquires.
    if (semaphore_.compare_exchange_strong(expected, created, std::memory_order_acq_rel,
                                           std::memory_order_relaxed)) {
      return created;
    }
  }
}

void RecursiveLock::TearDownStep() {
  // Called by the owner only. A waiter increments lockCount_ and then loads
  // semaphore_; we store the marker into semaphore_ and then load
  // lockCount_. All four are seq_cst, so in their single total order at
  // least one side sees the other: either the waiter sees the marker (and
  // waits it out, then uses whatever we leave) or we see its increment (and
  // keep the semaphore it may be about to wait on). With weaker orders both
  // could read the old values, and we would free a semaphore in use.
  sem_t* old = semaphore_.exchange(TearingDown(), std::memory_order_seq_cst);
  if (recursion_ < lockCount_.load(std::memory_order_seq_cst)) {
    // Release: a waiter spinning on the marker sees the semaphore intact.
    semaphore_.store(old, std::memory_order_release);
    return;
  }
  // Release: a later creator sees null, and our destruction happened first.
  semaphore_.store(nullptr, std::memory_order_release);
  if (old != nullptr) {
    sem_destroy(old);
    delete old;
  }
}

}  // namespace Common
