// Common::RecursiveLock: a recursive lock for process-wide objects that costs
// one atomic operation to lock and one to unlock when nobody contends, and
// creates its kernel object (a semaphore) only when a thread has to wait.
//
// It needs no construction beyond zeroed memory, so a static instance works
// before any initialiser has run, and it keeps working after its destructor
// (the destructor tears down, see below) while later static destructors of
// the library still use it:
//
//   constinit Common::RecursiveLock instanceLock;
//   Factory& Shared() {
//     Common::RecursiveLockGuard guard(instanceLock);
//     static Factory* factory = new Factory;  // made under the lock
//     return *factory;
//   }
//
// Tear-down (TearDown, and the destructor) locks the lock, marks it
// destroyed, frees the semaphore unless a thread is waiting, and unlocks.
// Every later acquisition of a destroyed lock frees the semaphore again when
// no one else waits, so no semaphore outlives the last use at library unload.
//
// Unlock must be called by the holder. This class is thread-safe; it is not
// fair: a thread that arrives while the holder unlocks may overtake a waiter.
#ifndef COMMON_UNIX_RECURSIVE_LOCK_H_
#define COMMON_UNIX_RECURSIVE_LOCK_H_

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>

#include "common/non_copyable.h"

namespace Common {

class RecursiveLock : private NonCopyable {
 public:
  constexpr RecursiveLock() noexcept = default;
  // Tears the lock down (see TearDown). The memory stays usable.
  ~RecursiveLock();

  // Blocks until the calling thread holds the lock (at once if it holds it).
  void Lock();
  // Releases one level of the calling thread's hold.
  void Unlock();
  // Locks, marks the lock destroyed, frees the semaphore if no other thread
  // waits, and unlocks. The lock stays usable afterwards.
  void TearDown();

 private:
  sem_t* GetSemaphore(bool waiter);
  void TearDownStep();

  // Threads holding or wanting the lock.
  std::atomic<int64_t> lockCount_{0};
  // How often the owner holds it; touched only by the owner.
  int64_t recursion_ = 0;
  // The owner (pthread_self), 0 when free.
  std::atomic<pthread_t> owner_{0};
  // Null until needed; all ones while being torn down.
  std::atomic<sem_t*> semaphore_{nullptr};
  // Set at tear-down; read and written only by the owner.
  bool destroyed_ = false;
};

// Holds `lock` for the lifetime of the guard.
class RecursiveLockGuard : private NonCopyable {
 public:
  explicit RecursiveLockGuard(RecursiveLock& lock) : lock_(lock) { lock_.Lock(); }
  ~RecursiveLockGuard() { lock_.Unlock(); }

 private:
  RecursiveLock& lock_;
};

}  // namespace Common

#endif  // COMMON_UNIX_RECURSIVE_LOCK_H_
