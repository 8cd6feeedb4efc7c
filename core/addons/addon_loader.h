// The host's addon loader provider: through it, code built into the library
// could load further addon modules. The host may pass one to SetEnvironment;
// the library keeps it in its loader provider client
// (core/addons/impl/loader_provider_client.h).
//
//   std::shared_ptr<Core::AddonsLoader> loader = provider.GetLoader();
//   Common::Error loaded = loader->LoadModule("libother_addon.so");
//
// Tables of virtual operations:
//   AddonLoaderProvider: destructor, deleting destructor, GetLoader
//   AddonsLoader:        LoadModule, UnloadModules, destructor, deleting
//                        destructor (the destructor comes last here)
//
// Part of the host contract (cmake/HostContract.cmake): fixed layout.
#ifndef CORE_ADDONS_ADDON_LOADER_H_
#define CORE_ADDONS_ADDON_LOADER_H_

#include <memory>
#include <string>

#include "common/error.h"
#include "common/non_copyable.h"

namespace Core {

class AddonsLoader {
 public:
  // Loads the addon module `moduleName`. Returns Success or the failure.
  virtual Common::Error LoadModule(const std::string& moduleName) = 0;
  // Unloads the modules this loader loaded.
  virtual void UnloadModules() = 0;
  virtual ~AddonsLoader() = default;
};

class AddonLoaderProvider : private Common::NonCopyable {
 public:
  virtual ~AddonLoaderProvider() = default;

  // Returns a loader; the caller shares its ownership with the provider.
  virtual std::shared_ptr<AddonsLoader> GetLoader() = 0;
};

}  // namespace Core

#endif  // CORE_ADDONS_ADDON_LOADER_H_
