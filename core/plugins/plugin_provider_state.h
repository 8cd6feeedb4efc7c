// Private to plugin_provider.cc and its test: the state behind a
// Core::PluginProvider.
#ifndef CORE_PLUGINS_PLUGIN_PROVIDER_STATE_H_
#define CORE_PLUGINS_PLUGIN_PROVIDER_STATE_H_

#include <cstdint>
#include <map>
#include <memory>

#include "common/unix/mutex_unix.h"
#include "core/plugins/component.h"
#include "core/plugins/component_model.h"
#include "core/plugins/component_stub.h"

namespace Core {

struct PluginProviderState {
  // Keeps one component and its stub alive. Members are released in reverse
  // order: the stub first, then the component. Each object is deleted
  // through its deleting destructor when its last reference goes.
  struct ComponentOwner {
    std::shared_ptr<ComponentManagement::Component> component;
    std::shared_ptr<ComponentStub> stub;
  };

  explicit PluginProviderState(std::unique_ptr<ComponentModelProvider> provider)
      : modelProvider(std::move(provider)) {}

  // Recursive: a component's destructor, which runs under it, may call back
  // into the provider.
  Common::Mutex mutex;
  uint32_t lastId = 0;  // Guarded by mutex.
  std::unique_ptr<ComponentModelProvider> modelProvider;
  std::map<uint32_t, std::shared_ptr<ComponentOwner>> owners;  // Guarded by mutex.
};

}  // namespace Core

#endif  // CORE_PLUGINS_PLUGIN_PROVIDER_STATE_H_
