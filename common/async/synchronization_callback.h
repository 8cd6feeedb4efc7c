// Synchronization callbacks: how a thread that is about to block tells the
// host's async service so.
//
// The host may run work of its own on a thread while that thread waits (or
// refuse to let it wait at all); for that it installs synchronization
// callbacks per thread, in nested order, each one with a quota of waits it
// lets through silently. Before the library blocks a thread (the waiting
// handler of a soft shutdown, waiting_handler.h) it notifies the thread's
// chain through Async::SynchronizationCallbackStorage::NotifyWait:
//
//   Async::GetSynchronizationStorage().NotifyWait(0);
//   event.Wait(Common::Event::kInfinite);
//
// The storage is the host's when the host's async service (async_service.h)
// offers one, and otherwise the library's own, one thread-local key
// (synchronization_storage.h).
//
// Thread safety: callbacks are per thread; a storage touches only the
// calling thread's chain and needs no lock. OnWait is called on the thread
// that is about to block, before it blocks.
//
// Part of the host contract (cmake/HostContract.cmake): fixed layout.
#ifndef COMMON_ASYNC_SYNCHRONIZATION_CALLBACK_H_
#define COMMON_ASYNC_SYNCHRONIZATION_CALLBACK_H_

#include <cstddef>
#include <cstdint>

#include "common/non_copyable.h"

namespace Async {

// A callback of the chain of one thread. Supplied by the host; the library
// relies on its layout (after the table of virtual operations: `parent`,
// `quota`, `waits`) and on the operations below, by position.
class SynchronizationCallback : private Common::NonCopyable {
 public:
  virtual ~SynchronizationCallback() = default;

  // The enclosing callback, or null. The default returns `parent`.
  virtual SynchronizationCallback* GetParent() const { return parent; }
  // Sets the enclosing callback (null for none).
  virtual void SetParent(SynchronizationCallback* enclosing) { parent = enclosing; }
  // The thread is about to wait; `value` is the waiter's value (0 from the
  // job pool). Returns true when the notification has been handled and need
  // not travel further up the chain.
  virtual bool OnWait(uint32_t value) = 0;

  SynchronizationCallback* parent = nullptr;
  // Waits this callback lets through without OnWait while positive.
  int32_t quota = 0;
  // Waits seen by this callback.
  int32_t waits = 0;
};

static_assert(sizeof(void*) == 8 && sizeof(SynchronizationCallback) == 24);

// Where a thread's current callback is kept. Table of virtual operations:
// destructor pair, GetCurrent, Install, Uninstall, NotifyWait.
class SynchronizationCallbackStorage : private Common::NonCopyable {
 public:
  virtual ~SynchronizationCallbackStorage() = default;

  // The calling thread's current callback, or null.
  virtual SynchronizationCallback* GetCurrent() = 0;
  // Makes `callback` the calling thread's current one, enclosing the
  // previous current one. Returns true on success.
  virtual bool Install(SynchronizationCallback* callback) = 0;
  // Makes the current callback's parent current again; returns the callback
  // that was current (null when none was).
  virtual SynchronizationCallback* Uninstall() = 0;
  // Tells the calling thread's chain that the thread is about to wait.
  virtual void NotifyWait(uint32_t value) = 0;
};

}  // namespace Async

#endif  // COMMON_ASYNC_SYNCHRONIZATION_CALLBACK_H_
