#include "core/addons/impl/loader_provider_client.h"

#include <memory>
#include <string>

#include "common/line_tag.h"
#include "common/safe_assert.h"
#include "common/unix/recursive_lock.h"

namespace Core {

namespace {

constexpr char kFile[] = "core/addons/impl/loader_provider_client";
constexpr Common::LineTag kLoadModuleTag = Common::MakeLineTag(kFile, "LoadModule", 35);
constexpr int kSetMoreThanOnceLine = 79;
constexpr char kSetMoreThanOnce[] =
    "!\"AddonLoaderProviderClient: global instance is being set more than once.\"";

// A loader for when the host gave no provider: every load fails.
class NullAddonLoader final : public AddonsLoader {
 public:
  Common::Error LoadModule(const std::string& moduleName) override {
    static_cast<void>(moduleName);
    return Common::Error(kNullAddonLoaderCode, "Null AddonLoader is being used.", kLoadModuleTag);
  }
  void UnloadModules() override {}
};

class NullAddonLoaderProvider final : public AddonLoaderProvider {
 public:
  constexpr NullAddonLoaderProvider() = default;

  std::shared_ptr<AddonsLoader> GetLoader() override { return std::make_shared<NullAddonLoader>(); }
};

// The client state. Constructed before any code of the library runs
// (constant initialisation) and destroyed by the exit-time destructor list.
struct ClientState {
  NullAddonLoaderProvider fallback;
  AddonLoaderProvider* current = nullptr;  // Guarded by lock; not owned.
  Common::RecursiveLock lock;
};

constinit ClientState client;

}  // namespace

void SetAddonLoaderProvider(AddonLoaderProvider* provider) {
  Common::RecursiveLockGuard guard(client.lock);
  if (client.current != nullptr && client.current != provider) {
    // Reports and, in the default mode, continues: the newer pointer is
    // stored below all the same.
    Common::SafeAssert(kSetMoreThanOnce, kFile, kSetMoreThanOnceLine);
  }
  client.current = provider;
}

AddonLoaderProvider& GetAddonLoaderProvider() {
  Common::RecursiveLockGuard guard(client.lock);
  if (client.current != nullptr) return *client.current;
  return client.fallback;
}

}  // namespace Core
