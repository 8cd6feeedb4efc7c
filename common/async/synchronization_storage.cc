// The library's own synchronization callback storage and the choice between
// it and the host's.
#include "common/async/synchronization_storage.h"

#include "common/runtime/host_libraries.h"

namespace Async {
namespace {

// One instance, made when the library is loaded: its key lives until the
// library is unloaded.
TlsSynchronizationCallbackStorage tlsStorage;

// Notifies `callback` and its parents as a wait needs: OnWait with `value`
// until one callback handles it, or a parent still has quota left (which
// then just counts the wait).
void NotifyChain(SynchronizationCallback* callback, uint32_t value) {
  for (;;) {
    if (callback->OnWait(value)) return;
    callback = callback->GetParent();
    if (callback == nullptr) return;
    ++callback->waits;
    if (callback->quota > 0) return;
  }
}

}  // namespace

namespace Detail {

void AdjustQuota(SynchronizationCallback& callback, int32_t delta) {
  const int32_t old = callback.quota;
  callback.quota = old + delta;
  // Only spending the last of a positive quota, after waits were seen, is
  // worth telling the chain about.
  if (old <= 0 || callback.quota > 0 || callback.waits == 0) return;
  SynchronizationCallback* current = &callback;
  for (;;) {
    ++current->waits;
    if (current->quota > 0) return;
    if (current->OnWait(0)) return;
    current = current->GetParent();
    if (current == nullptr) return;
  }
}

}  // namespace Detail

TlsSynchronizationCallbackStorage::TlsSynchronizationCallbackStorage() noexcept
    : key(Common::Tls::Create()) {}

TlsSynchronizationCallbackStorage::~TlsSynchronizationCallbackStorage() {
  Common::Tls::Delete(key);
}

SynchronizationCallback* TlsSynchronizationCallbackStorage::GetCurrent() {
  return static_cast<SynchronizationCallback*>(Common::Tls::GetValue(key));
}

bool TlsSynchronizationCallbackStorage::Install(SynchronizationCallback* callback) {
  if (callback == nullptr) return false;
  SynchronizationCallback* const parent = GetCurrent();
  if (parent != nullptr) Detail::AdjustQuota(*callback, parent->quota);
  callback->SetParent(parent);
  return Common::Tls::SetValue(key, callback);
}

SynchronizationCallback* TlsSynchronizationCallbackStorage::Uninstall() {
  SynchronizationCallback* const current = GetCurrent();
  SynchronizationCallback* parent = nullptr;
  if (current != nullptr) {
    parent = current->GetParent();
    // The parent takes over what is left of the quota.
    if (parent != nullptr) Detail::AdjustQuota(*parent, current->quota - parent->quota);
  }
  Common::Tls::SetValue(key, parent);
  return current;
}

void TlsSynchronizationCallbackStorage::NotifyWait(uint32_t value) {
  SynchronizationCallback* const current = GetCurrent();
  if (current == nullptr) return;
  ++current->waits;
  if (current->quota > 0) return;
  NotifyChain(current, value);
}

TlsSynchronizationCallbackStorage& TlsSynchronizationCallbackStorage::Instance() noexcept {
  return tlsStorage;
}

SynchronizationCallbackStorage& GetSynchronizationStorage() {
  AsyncService* service = nullptr;
  GetAsyncService(&service);
  if (service != nullptr) {
    // A service without a storage leaves the thread to ours.
    if (SynchronizationCallbackStorage* storage = service->GetSynchronizationStorage())
      return *storage;
  }
  return TlsSynchronizationCallbackStorage::Instance();
}

}  // namespace Async
