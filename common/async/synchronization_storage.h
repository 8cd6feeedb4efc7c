// The synchronization callback storage the library notifies before it
// blocks a thread: the host's, or its own thread-local one.
//
//   Async::GetSynchronizationStorage().NotifyWait(0);
//   event.Wait(Common::Event::kInfinite);
//
// Thread safety: a storage touches only the calling thread's chain and needs
// no lock; GetSynchronizationStorage may be called from any thread.
#ifndef COMMON_ASYNC_SYNCHRONIZATION_STORAGE_H_
#define COMMON_ASYNC_SYNCHRONIZATION_STORAGE_H_

#include <cstdint>

#include "common/async/async_service.h"
#include "common/async/synchronization_callback.h"
#include "common/unix/tls_unix.h"

namespace Async {

// The library's own storage: one thread-local key, created when the library
// is loaded and deleted when it is unloaded. Callbacks are installed and
// uninstalled by their owner in nested order; the storage owns none.
//
//   Install c over p:  c's quota grows by p's; c's parent is p; c becomes
//                      current.
//   Uninstall c:       p, c's parent, takes over what is left of c's quota;
//                      p (or nobody) becomes current.
//   NotifyWait(v):     the current callback counts the wait; once its quota
//                      is spent, OnWait(v) is called up the chain until one
//                      callback handles it or a parent still has quota.
// Quota changes that spend a positive quota after waits were seen notify the
// chain as a wait does (Detail::AdjustQuota).
class TlsSynchronizationCallbackStorage : public SynchronizationCallbackStorage {
 public:
  TlsSynchronizationCallbackStorage() noexcept;
  ~TlsSynchronizationCallbackStorage() override;

  SynchronizationCallback* GetCurrent() override;
  bool Install(SynchronizationCallback* callback) override;
  SynchronizationCallback* Uninstall() override;
  void NotifyWait(uint32_t value) override;

  // The library's one instance.
  static TlsSynchronizationCallbackStorage& Instance() noexcept;

 private:
  const Common::Tls::Key key;
};

namespace Detail {

// Adds `delta` to `callback`'s quota; when that spends a positive quota of a
// callback that has seen waits, its chain is notified as NotifyWait does,
// with the value 0.
void AdjustQuota(SynchronizationCallback& callback, int32_t delta);

}  // namespace Detail

// The storage to notify before blocking: the host async service's, when
// GetAsyncService yields a service whose storage is not null, else the
// library's own. Looked up on every call (the host may install its service
// late).
SynchronizationCallbackStorage& GetSynchronizationStorage();

}  // namespace Async

#endif  // COMMON_ASYNC_SYNCHRONIZATION_STORAGE_H_
