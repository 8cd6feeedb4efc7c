// The two interfaces through which the host drives a plugin, and their
// union, Core::PluginLifecycle, which an add-on offers under the cast key
// Core::kPluginLifecycleKey:
//
//   auto* plugin = static_cast<Core::PluginLifecycle*>(
//       addon->CastByName(Core::kPluginLifecycleKey));
//   Common::Error loaded = plugin->LoadComponents(sink);  // sink gets ids 1, 2, ...
//   Common::Error freed = plugin->FreePlugin(1);
//
// Tables of virtual operations:
//   PluginSource:    destructor, deleting destructor, LoadComponents
//   PluginCleanup:   destructor, deleting destructor, FreePlugin
//   PluginLifecycle: PluginSource's table (primary), PluginCleanup's part
//                    with its own table.
//
// Both operations catch Common::Error and return it; they never throw it.
//
// Part of the host contract (cmake/HostContract.cmake): fixed layout.
#ifndef CORE_PLUGINS_PLUGIN_LIFECYCLE_H_
#define CORE_PLUGINS_PLUGIN_LIFECYCLE_H_

#include <cstdint>

#include "common/error.h"
#include "common/non_copyable.h"

class ComponentSink;

namespace Core {

// The platform type-name string of Core::PluginLifecycle*.
inline constexpr char kPluginLifecycleKey[] = "PN4Core15PluginLifecycleE";

class PluginSource : private Common::NonCopyable {
 public:
  virtual ~PluginSource() = default;

  // Creates the plugin's components and registers each with `sink`. Returns
  // Success, or the Common::Error that creating them threw (components
  // registered before it stay registered). `sink` is not kept.
  virtual Common::Error LoadComponents(ComponentSink& sink) = 0;
};

class PluginCleanup : private Common::NonCopyable {
 public:
  virtual ~PluginCleanup() = default;

  // Releases the component registered under `id`. Returns Success, or an
  // error when no component has that identifier.
  virtual Common::Error FreePlugin(uint32_t id) = 0;
};

class PluginLifecycle : public PluginSource, public PluginCleanup {
 public:
  ~PluginLifecycle() override = default;
};

}  // namespace Core

#endif  // CORE_PLUGINS_PLUGIN_LIFECYCLE_H_
