/*
 * Checks that GetAsyncService hands out whatever SetAsyncService last installed, or null. The
 * installed pointer is global to the process, so each test that sets it puts null back, which the
 * first test relies on.
 */
#include "host/async_service/async_service_control.h"

#include <gtest/gtest.h>

#include "common/async/async_service.h"
#include "common/runtime/host_libraries.h"

namespace {

Async::AsyncService* Fetch() {
  Async::AsyncService* service = nullptr;
  GetAsyncService(&service);
  return service;
}

TEST(AsyncServiceControlTest, NoServiceIsHandedOutUntilOneIsInstalled) {
  EXPECT_EQ(Fetch(), nullptr);
}

TEST(AsyncServiceControlTest, TheInstalledServiceIsHandedOutUntilRemoved) {
  // Any address will do: the stand-in never uses the service itself.
  alignas(8) static char storage[8];
  auto* service = reinterpret_cast<Async::AsyncService*>(storage);

  AsyncServiceControl::SetAsyncService(service);
  EXPECT_EQ(Fetch(), service);

  AsyncServiceControl::SetAsyncService(nullptr);
  EXPECT_EQ(Fetch(), nullptr);
}

TEST(AsyncServiceControlTest, TheStandInServiceCountsTheWaitsItsStorageIsToldOf) {
  AsyncServiceControl::InstallStandInService();
  Async::AsyncService* service = Fetch();
  ASSERT_NE(service, nullptr);
  Async::SynchronizationCallbackStorage* storage = service->GetSynchronizationStorage();
  ASSERT_NE(storage, nullptr);
  // The count runs since the library was loaded, so only the difference is checked. NotifyWait
  // counts even with no callback installed on this thread, as here.
  const uint64_t before = AsyncServiceControl::StandInWaitNotifications();

  storage->NotifyWait(0);

  EXPECT_EQ(AsyncServiceControl::StandInWaitNotifications(), before + 1);
  AsyncServiceControl::SetAsyncService(nullptr);
}

}  // namespace
