// ComponentSink: the host object that receives the components a plugin
// creates in LoadComponents.
//
// The host implements this interface; the plugin only calls it. Table of
// virtual operations: destructor, deleting destructor, RegisterComponent.
//
// Part of the host contract (cmake/HostContract.cmake): fixed layout.
#ifndef CORE_PLUGINS_COMPONENT_SINK_H_
#define CORE_PLUGINS_COMPONENT_SINK_H_

#include <cstdint>

#include "common/error.h"
#include "common/non_copyable.h"

namespace ComponentManagement {
class Component;
}  // namespace ComponentManagement

namespace Core {
class ComponentStub;
}  // namespace Core

// What the plugin tells the host about one component: the identifier the
// host later passes to FreePlugin, and the component and its stub (null when
// it has none). Both objects stay owned by the plugin until FreePlugin.
struct ComponentRecord {
  uint32_t id;
  ComponentManagement::Component* component;
  Core::ComponentStub* stub;
};

class ComponentSink : private Common::NonCopyable {
 public:
  virtual ~ComponentSink() = default;

  // Takes note of a new component. The record is read during the call only.
  // The plugin ignores the result: a component the host refuses stays owned
  // by the plugin until FreePlugin or the plugin's destruction.
  virtual Common::Error RegisterComponent(const ComponentRecord& record) = 0;
};

#endif  // CORE_PLUGINS_COMPONENT_SINK_H_
