// The async-service entry point of libasync_service.so and its control.
#include "host/async_service/async_service_control.h"

#include <atomic>

#include "common/async/async_service.h"
#include "common/runtime/host_libraries.h"

namespace {

// Release/acquire: a service installed on one thread is fully constructed
// when another thread receives it.
std::atomic<Async::AsyncService*> g_service{nullptr};

// The host's own synchronization callbacks: one current callback per
// thread. Before a wait, the current callback's OnWait is called once; the
// host's storage keeps no quotas.
class StandInStorage : public Async::SynchronizationCallbackStorage {
 public:
  Async::SynchronizationCallback* GetCurrent() override { return current_; }
  bool Install(Async::SynchronizationCallback* callback) override {
    if (callback == nullptr) return false;
    callback->SetParent(current_);
    current_ = callback;
    return true;
  }
  Async::SynchronizationCallback* Uninstall() override {
    Async::SynchronizationCallback* const callback = current_;
    current_ = callback == nullptr ? nullptr : callback->GetParent();
    return callback;
  }
  void NotifyWait(uint32_t value) override {
    notifications_.fetch_add(1, std::memory_order_relaxed);
    if (current_ != nullptr) current_->OnWait(value);
  }

  uint64_t Notifications() const { return notifications_.load(std::memory_order_relaxed); }

 private:
  static thread_local Async::SynchronizationCallback* current_;
  std::atomic<uint64_t> notifications_{0};
};

thread_local Async::SynchronizationCallback* StandInStorage::current_ = nullptr;

class StandInService : public Async::AsyncService {
 public:
  Async::SynchronizationCallbackStorage* GetSynchronizationStorage() override { return &storage; }

  StandInStorage storage;
};

StandInService g_standIn;

}  // namespace

namespace AsyncServiceControl {

void SetAsyncService(Async::AsyncService* service) {
  g_service.store(service, std::memory_order_release);
}

void InstallStandInService() { SetAsyncService(&g_standIn); }

uint64_t StandInWaitNotifications() { return g_standIn.storage.Notifications(); }

}  // namespace AsyncServiceControl

extern "C" void GetAsyncService(Async::AsyncService** service) {
  if (service == nullptr) return;
  *service = g_service.load(std::memory_order_acquire);
}
