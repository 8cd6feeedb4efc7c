// Common::Mutex: the library's recursive mutex.
//
// A thread that holds the mutex may lock it again; it is free once every
// Lock has been matched by an Unlock. Construction is constant, so a static
// Mutex is usable before any initialiser of its translation unit has run:
//
//   constinit Common::Mutex poolMutex;
//   {
//     Common::MutexLock lock(poolMutex);
//     ...   // guarded work; may lock poolMutex again
//   }
//
// Unlocking a mutex the calling thread does not hold is reported by a safe
// assertion and otherwise ignored.
//
// This class is thread-safe. It is neither copyable nor movable.
#ifndef COMMON_UNIX_MUTEX_UNIX_H_
#define COMMON_UNIX_MUTEX_UNIX_H_

#include <pthread.h>

#include "common/non_copyable.h"

namespace Common {

class Mutex : private NonCopyable {
 public:
  constexpr Mutex() noexcept : mutex_(PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP) {}
  // The mutex must not be held by any thread.
  ~Mutex();

  // Blocks until the calling thread holds the mutex (at once if it holds it
  // already).
  void Lock() noexcept;
  // Releases one level of the calling thread's hold. Never throws, so that
  // guards may unlock from destructors (misuse is reported by a safe
  // assertion, which does not throw either).
  void Unlock() noexcept;

  // The calling thread's identifier.
  static pthread_t CurrentThread() { return pthread_self(); }

 private:
  friend class Event;
  pthread_mutex_t mutex_;
};

// Holds `mutex` locked for the lifetime of the guard.
class MutexLock : private NonCopyable {
 public:
  explicit MutexLock(Mutex& mutex) noexcept : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() { mutex_.Unlock(); }

 private:
  Mutex& mutex_;
};

}  // namespace Common

#endif  // COMMON_UNIX_MUTEX_UNIX_H_
