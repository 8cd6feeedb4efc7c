/*
 * Joins the add-on base and a plugin provider in one object, so that the factory's components are
 * reached from the add-on through its cast map.
 */
#include "core/addons/plugin_addon.h"

#include "core/plugins/plugin_lifecycle.h"
#include "core/plugins/plugin_provider.h"

namespace Core {

namespace {

class PluginAddOn final : public AddonImpl, public PluginProvider {
 public:
  PluginAddOn(const std::string& addonName, ComponentFactory factory, int32_t addonRevision)
      : PluginProvider(std::make_unique<RegisteredComponentModelProvider>(factory)),
        name(addonName),
        revision(addonRevision) {
    // The cast comes before the type is lost: the PluginLifecycle part may lie at another address
    // than the whole object, and callers cast the untyped result straight back to PluginLifecycle.
    SetCastEntry(kPluginLifecycleKey, static_cast<PluginLifecycle*>(this));
  }

  std::string GetName() const override { return name; }
  int32_t GetRevision() const override { return revision; }

 private:
  const std::string name;
  const int32_t revision;
};

}  // namespace

std::unique_ptr<Addon> MakePluginAddOn(const std::string& name, ComponentFactory factory,
                                       int32_t revision) {
  return std::make_unique<PluginAddOn>(name, factory, revision);
}

}  // namespace Core
