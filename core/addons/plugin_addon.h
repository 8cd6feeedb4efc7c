// MakePluginAddOn: builds an add-on that is a plugin over a component
// factory. The add-on offers Core::PluginLifecycle under
// Core::kPluginLifecycleKey and nothing else.
//
//   std::unique_ptr<Core::Addon> addon =
//       Core::MakePluginAddOn("CounterServiceAddon", &CreateCounterServiceComponents, 1);
//   host.AddAddon(addon);
//
// Destruction (through Core::Addon's deleting destructor) releases, in this
// order, the name, the remaining components (highest identifier first), the
// component model and the cast map.
#ifndef CORE_ADDONS_PLUGIN_ADDON_H_
#define CORE_ADDONS_PLUGIN_ADDON_H_

#include <cstdint>
#include <memory>
#include <string>

#include "core/addons/addon_impl.h"
#include "core/plugins/component_model.h"

namespace Core {

// Returns a new add-on named `name` with `revision`, whose components come
// from `factory` (not null). May throw std::bad_alloc; nothing is leaked then.
std::unique_ptr<Addon> MakePluginAddOn(const std::string& name, ComponentFactory factory,
                                       int32_t revision);

}  // namespace Core

#endif  // CORE_ADDONS_PLUGIN_ADDON_H_
