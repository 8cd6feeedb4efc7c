/*
 * Runs the addon controller's triggers against the host, then offers it one add-on made from this
 * library's component factory, name and revision.
 */
#include "statistics/counter_service/addon_entry.h"

#include <memory>

#include "core/addons/addon.h"
#include "core/addons/addon_controller.h"
#include "core/addons/plugin_addon.h"
#include "statistics/counter_service/addon_identity.h"
#include "statistics/counter_service/impl/counter_service_component.h"

namespace Core {

void Module::RegisterAddons(AddonHost& host) {
  std::unique_ptr<Addon> addon =
      MakePluginAddOn(Statistics::kAddonName, &Statistics::CreateCounterServiceComponents,
                      Statistics::kAddonRevision);
  // The pointer itself is passed, so a host that moves the add-on out leaves it empty and the
  // reset does nothing.
  host.AddAddon(addon);
  // Whatever the host left in the pointer is destroyed here.
  addon.reset();
}

}  // namespace Core

extern "C" void LoadAddons(AddonHost* host) {
  Core::Module module;
  Core::GetAddonController().RunTriggers(*host);
  module.RegisterAddons(*host);
}
