// The add-on as the host sees it, and the host object that receives it.
//
// A host loads the library, calls LoadAddons with its AddonHost and takes
// the add-on offered through AddAddon. It then configures the add-on and
// reaches its plugin interfaces by name:
//
//   class Host : public AddonHost {
//     void AddAddon(std::unique_ptr<Core::Addon>& addon) override {
//       addons_.push_back(std::move(addon));   // takes ownership
//     }
//   };
//   addon->SetEnvironment(AddonEnvironment{loaderProvider, /*traceThreshold=*/2});
//   auto* plugin = static_cast<Core::PluginLifecycle*>(
//       addon->CastByName(Core::kPluginLifecycleKey));
//
// Tables of virtual operations:
//   AddonHost:   AddAddon (no destructor in the table)
//   Core::Addon: destructor, deleting destructor, CastByName, GetName,
//                GetRevision, SetEnvironment
//
// Threading: the host calls an add-on one call at a time.
//
// Part of the host contract (cmake/HostContract.cmake): fixed layout.
#ifndef CORE_ADDONS_ADDON_H_
#define CORE_ADDONS_ADDON_H_

#include <cstdint>
#include <memory>
#include <string>

#include "core/plugins/dynamic_caster.h"

namespace Core {
class Addon;
class AddonLoaderProvider;
}  // namespace Core

// The host object passed to LoadAddons. Implemented by the host.
class AddonHost {
 public:
  // Offers `addon` to the host, which takes ownership by moving the pointer
  // out. Whatever `addon` still holds when the call returns is destroyed by
  // the caller.
  virtual void AddAddon(std::unique_ptr<Core::Addon>& addon) = 0;

 protected:
  // Not part of the table: the add-on never deletes the host object.
  ~AddonHost() = default;
};

// What the host hands to SetEnvironment.
struct AddonEnvironment {
  // The host's addon loader provider; may be null. Not owned; must outlive
  // the library's use of it (until the library is unloaded).
  Core::AddonLoaderProvider* loaderProvider;
  // The library-wide trace threshold: records below this level are dropped
  // before they reach trace logics that do not ask for every level.
  int32_t traceThreshold;
};

namespace Core {

class Addon : public virtual Common::DynamicCaster {
 public:
  ~Addon() override = default;

  // A copy of the add-on's name. May throw std::bad_alloc.
  virtual std::string GetName() const = 0;
  virtual int32_t GetRevision() const = 0;
  // Applies the host's environment; `environment` is not kept. Called once,
  // before the host uses the add-on.
  virtual void SetEnvironment(const AddonEnvironment& environment) = 0;
};

}  // namespace Core

#endif  // CORE_ADDONS_ADDON_H_
