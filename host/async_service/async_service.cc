// The async-service entry point of libasync_service.so and its control.
#include "host/async_service/async_service_control.h"

#include <atomic>

#include "common/runtime/host_libraries.h"

namespace {

// Release/acquire: a service installed on one thread is fully constructed
// when another thread receives it.
std::atomic<Async::AsyncService*> g_service{nullptr};

}  // namespace

namespace AsyncServiceControl {

void SetAsyncService(Async::AsyncService* service) { g_service.store(service, std::memory_order_release); }

}  // namespace AsyncServiceControl

extern "C" void GetAsyncService(Async::AsyncService** service) {
  if (service == nullptr) return;
  *service = g_service.load(std::memory_order_acquire);
}
