// Async::AsyncService: the host's async service, as libasync_service.so hands
// it out (GetAsyncService, common/runtime/host_libraries.h).
//
//   Async::AsyncService* service = nullptr;
//   GetAsyncService(&service);              // may leave it null
//   if (service != nullptr) storage = service->GetSynchronizationStorage();
//
// The host implements it; the library calls only its thirteenth virtual
// operation, the destructor pair counting as the first two.
//
// Part of the host contract (cmake/HostContract.cmake): fixed layout.
#ifndef COMMON_ASYNC_ASYNC_SERVICE_H_
#define COMMON_ASYNC_ASYNC_SERVICE_H_

#include "common/async/synchronization_callback.h"
#include "common/non_copyable.h"

namespace Async {

class AsyncService : private Common::NonCopyable {
 public:
  virtual ~AsyncService() = default;
  // Slots 3 to 12: operations of the host that the add-on never calls,
  // declared only to keep the positions of the table. Empty here, so an
  // implementation overrides only what it offers.
  virtual void HostOperation3() {}
  virtual void HostOperation4() {}
  virtual void HostOperation5() {}
  virtual void HostOperation6() {}
  virtual void HostOperation7() {}
  virtual void HostOperation8() {}
  virtual void HostOperation9() {}
  virtual void HostOperation10() {}
  virtual void HostOperation11() {}
  virtual void HostOperation12() {}
  // Slot 13: the host's synchronization callback storage.
  virtual SynchronizationCallbackStorage* GetSynchronizationStorage() = 0;
};

}  // namespace Async

#endif  // COMMON_ASYNC_ASYNC_SERVICE_H_
