/*
 * Runs the loading triggers, then offers the library's add-on to the host. A trigger that throws
 * ends LoadAddons before the add-on is built.
 */
#include "core/addons/addon_entry.h"

#include <memory>

#include "core/addons/addon.h"
#include "core/addons/addon_controller.h"
#include "core/addons/plugin_addon.h"
#include "statistics/counter_service/impl/counter_service_component.h"

namespace Core {

namespace {

constexpr char kAddonName[] = "CounterServiceAddon";
constexpr int32_t kAddonRevision = 1;

}  // namespace

void Module::RegisterAddons(AddonHost& host) {
  // A named variable is needed because AddAddon takes a non-const reference that the host moves
  // from.
  std::unique_ptr<Addon> addon =
      MakePluginAddOn(kAddonName, &Statistics::CreateCounterServiceComponents, kAddonRevision);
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
