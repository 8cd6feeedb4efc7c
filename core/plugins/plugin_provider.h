// Core::PluginProvider: the plugin side of the host's plugin lifecycle.
//
// It creates components through a component model provider, numbers them
// from 1 upwards, hands each to the host's ComponentSink and keeps it alive
// until the host frees it by number. Identifiers are never reused.
//
//   Core::PluginProvider provider(
//       std::make_unique<Core::RegisteredComponentModelProvider>(&CreateMyComponents));
//   provider.LoadComponents(sink);   // sink.RegisterComponent({1, component, nullptr})
//   provider.FreePlugin(1);          // deletes the component; Success
//   provider.FreePlugin(1);          // 0x01BB0001, message 19080 naming 1
//
// Thread safety: LoadComponents and FreePlugin may be called from different
// threads. A recursive mutex guards the identifier counter and the owners; it
// is held while a component is released (its destructor may run under it)
// and is not held while the sink is called.
#ifndef CORE_PLUGINS_PLUGIN_PROVIDER_H_
#define CORE_PLUGINS_PLUGIN_PROVIDER_H_

#include <cstdint>
#include <memory>

#include "common/error.h"
#include "core/plugins/component_model.h"
#include "core/plugins/plugin_lifecycle.h"

namespace Core {

// The error code of FreePlugin with an unknown identifier.
inline constexpr uint32_t kUnknownComponentIdentifierCode = 0x01BB0001;

struct PluginProviderState;

class PluginProvider : public PluginLifecycle {
 public:
  // Takes `modelProvider` (not null). May throw std::bad_alloc; the model
  // provider is deleted then.
  explicit PluginProvider(std::unique_ptr<ComponentModelProvider> modelProvider);

  // Releases the remaining components (highest identifier first), then the
  // model provider. The host is expected to have stopped the components.
  ~PluginProvider() override;

  // Creates the components and registers each with `sink`, in creation
  // order, under the next identifiers. The sink's result is ignored. Returns
  // Success or the Common::Error that creating the components threw; other
  // exceptions (std::bad_alloc, ours or the sink's) propagate. Components
  // that were created but not yet registered when a failure struck are
  // deleted. A component whose RegisterComponent threw stays registered
  // under its identifier (the sink may have kept it before throwing, so
  // deleting it could leave the host a dangling pointer): FreePlugin or the
  // provider's destruction releases it.
  Common::Error LoadComponents(ComponentSink& sink) override;

  // Releases the component registered under `id` and returns Success; for an
  // identifier that is not (or no longer) registered returns error
  // 0x01BB0001 with message 19080 naming the identifier. std::bad_alloc
  // while formatting that message propagates; nothing is changed then.
  Common::Error FreePlugin(uint32_t id) override;

 private:
  void AddComponent(ComponentEntry& entry, ComponentSink& sink);

  std::unique_ptr<PluginProviderState> state;
};

}  // namespace Core

#endif  // CORE_PLUGINS_PLUGIN_PROVIDER_H_
