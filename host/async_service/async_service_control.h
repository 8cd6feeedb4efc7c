// Control of the libasync_service.so stand-in, for test hosts.
//
// GetAsyncService hands out the service a test host installs here, and
// leaves the caller's pointer null while none is installed (the add-on then
// uses its own thread-local storage for synchronisation callbacks). The
// stand-in has a service of its own, whose synchronisation storage keeps one
// callback per thread and counts the waits it is told of:
//
//   AsyncServiceControl::InstallStandInService();
//   ... a soft shutdown blocks ...
//   uint64_t waits = AsyncServiceControl::StandInWaitNotifications();
//   AsyncServiceControl::SetAsyncService(nullptr);
//
// Thread safety: may be called from any thread. The service is not owned and
// must outlive every use of the pointer handed out.
#ifndef HOST_ASYNC_SERVICE_ASYNC_SERVICE_CONTROL_H_
#define HOST_ASYNC_SERVICE_ASYNC_SERVICE_CONTROL_H_

#include <cstdint>

namespace Async {
class AsyncService;
}  // namespace Async

namespace AsyncServiceControl {

// Installs `service` (null removes it) as the service GetAsyncService hands
// out from now on. Not owned.
void SetAsyncService(Async::AsyncService* service);

// Installs the stand-in's own service (as SetAsyncService does).
void InstallStandInService();

// How many waits the stand-in service's storage has been told of, since the
// library was loaded.
uint64_t StandInWaitNotifications();

}  // namespace AsyncServiceControl

#endif  // HOST_ASYNC_SERVICE_ASYNC_SERVICE_CONTROL_H_
