// Async::AsyncService: the host's async service, as libasync_service.so hands
// it out (GetAsyncService, common/runtime/host_libraries.h).
//
//   Async::AsyncService* service = nullptr;
//   GetAsyncService(&service);              // may leave it null
//   if (service != nullptr) storage = service->GetSynchronizationStorage();
//
// The host implements it; the library calls only its thirteenth virtual
// operation, the destructor pair counting as the first two. The table's
// other entries are the host's and are declared here only to keep that
// position.
#ifndef COMMON_ASYNC_ASYNC_SERVICE_H_
#define COMMON_ASYNC_ASYNC_SERVICE_H_

#include "common/async/synchronization_callback.h"
#include "common/non_copyable.h"

namespace Async {

class AsyncService : private Common::NonCopyable {
 public:
  virtual ~AsyncService() = default;
  // Operations of the host that the library never calls (slots 3 to 12).
  virtual void HostOperation3() = 0;
  virtual void HostOperation4() = 0;
  virtual void HostOperation5() = 0;
  virtual void HostOperation6() = 0;
  virtual void HostOperation7() = 0;
  virtual void HostOperation8() = 0;
  virtual void HostOperation9() = 0;
  virtual void HostOperation10() = 0;
  virtual void HostOperation11() = 0;
  virtual void HostOperation12() = 0;
  // Slot 13: the host's synchronization callback storage.
  virtual SynchronizationCallbackStorage* GetSynchronizationStorage() = 0;
};

}  // namespace Async

#endif  // COMMON_ASYNC_ASYNC_SERVICE_H_
