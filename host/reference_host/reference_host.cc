/*
 * Opens the add-on library at run time and plays both sides an add-on talks to. LoadAddons calls
 * the library's entry point with this host, offers come in through AddAddon, and LoadComponents
 * passes the host on as the sink whose RegisterComponent collects records. The kept add-ons run
 * code from the library, which sets the order in the destructor.
 */
#include "host/reference_host/reference_host.h"

#include <dlfcn.h>

#include <utility>

namespace ReferenceHost {

namespace {

using LoadAddonsFunction = void (*)(AddonHost*);

}  // namespace

std::string DefaultLibraryFolder() {
  Dl_info info{};
  // dladdr finds the library that contains this very function; without a known path, or without a
  // slash in it, the current folder is used.
  if (dladdr(reinterpret_cast<void*>(&DefaultLibraryFolder), &info) == 0 ||
      info.dli_fname == nullptr) {
    return ".";
  }
  const std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

Host::Host(std::string libraryFolder)
    : libraryPath_(std::move(libraryFolder) + "/" + kAddonFileName) {}

Host::~Host() {
  // The add-ons' code lives in the library: delete them while it is loaded.
  while (!addons_.empty()) addons_.pop_back();
  if (library_ != nullptr) dlclose(library_);
}

void Host::LoadAddons() {
  // The handle is kept, so a second call skips dlopen but runs the entry point again.
  if (library_ == nullptr) {
    library_ = dlopen(libraryPath_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) {
      const char* why = dlerror();
      throw HostFailure("cannot open " + libraryPath_ + ": " + (why != nullptr ? why : "unknown"));
    }
  }
  void* entry = dlsym(library_, "LoadAddons");
  if (entry == nullptr) throw HostFailure(libraryPath_ + " has no LoadAddons");
  reinterpret_cast<LoadAddonsFunction>(entry)(this);
}

void Host::DeleteAddon(size_t index) {
  addons_.erase(addons_.begin() + static_cast<std::ptrdiff_t>(index));
}

void Host::SetEnvironment(Core::Addon& addon, int32_t traceThreshold,
                          Core::AddonLoaderProvider* provider) {
  addon.SetEnvironment(AddonEnvironment{provider, traceThreshold});
}

Core::PluginLifecycle& Host::CastToPluginLifecycle(Core::Addon& addon) {
  void* plugin = addon.CastByName(Core::kPluginLifecycleKey);
  if (plugin == nullptr) throw HostFailure("the add-on offers no plugin lifecycle");
  // The cast from void* is unchecked: the key alone vouches for the type.
  return *static_cast<Core::PluginLifecycle*>(plugin);
}

Statistics::CounterService& Host::CastToCounterService(ComponentManagement::Component& component) {
  void* service = component.CastByName(Statistics::kCounterServiceKey);
  if (service == nullptr) throw HostFailure("the component offers no counter service");
  return *static_cast<Statistics::CounterService*>(service);
}

Common::Error Host::LoadComponents(Core::PluginLifecycle& plugin) {
  return plugin.LoadComponents(*this);
}

Common::Error Host::FreePlugin(Core::PluginLifecycle& plugin, uint32_t id) {
  return plugin.FreePlugin(id);
}

void Host::AddAddon(std::unique_ptr<Core::Addon>& addon) {
  if (addon == nullptr) {
    offers_.push_back(Offer{"", 0, false});
    return;
  }
  const bool take = policy_ == AddonPolicy::kTake;
  // Name and revision are read before the move, which leaves `addon` null.
  offers_.push_back(Offer{addon->GetName(), addon->GetRevision(), take});
  if (take) addons_.push_back(std::move(addon));
}

Common::Error Host::RegisterComponent(const ComponentRecord& record) {
  // The record is kept even when the answer set is an error.
  records_.push_back(record);
  return registerResult_;
}

}  // namespace ReferenceHost
