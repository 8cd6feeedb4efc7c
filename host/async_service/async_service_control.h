// Control of the libasync_service.so stand-in, for test hosts.
//
// GetAsyncService hands out the service a test host installs here, and
// leaves the caller's pointer null while none is installed (the add-on then
// uses its own thread-local storage for synchronisation callbacks).
//
// Thread safety: may be called from any thread. The service is not owned and
// must outlive every use of the pointer handed out.
#ifndef HOST_ASYNC_SERVICE_ASYNC_SERVICE_CONTROL_H_
#define HOST_ASYNC_SERVICE_ASYNC_SERVICE_CONTROL_H_

namespace Async {
class AsyncService;
}  // namespace Async

namespace AsyncServiceControl {

// Installs `service` (null removes it) as the service GetAsyncService hands
// out from now on. Not owned.
void SetAsyncService(Async::AsyncService* service);

}  // namespace AsyncServiceControl

#endif  // HOST_ASYNC_SERVICE_ASYNC_SERVICE_CONTROL_H_
