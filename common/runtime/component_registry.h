// ComponentRegistry: the host's directory of services, handed to a component
// when the host starts it.
//
// Services are identified by number. The registry hands out the host
// component that offers a service; the caller casts it by name to the
// interface it needs:
//
//   ComponentManagement::Component* component = registry->GetComponent(145);
//   auto* machines = component == nullptr ? nullptr
//       : static_cast<MachineManagement::MachineManager*>(
//             component->CastByName("PN17MachineManagement14MachineManagerE"));
//
// The host implements this interface; the add-on only calls it. Its table of
// virtual operations is fixed: destructor, deleting destructor, GetComponent.
// Whether GetComponent may be called concurrently is the host's matter.
#ifndef COMMON_RUNTIME_COMPONENT_REGISTRY_H_
#define COMMON_RUNTIME_COMPONENT_REGISTRY_H_

#include <cstdint>

#include "common/non_copyable.h"

namespace ComponentManagement {
class Component;
}  // namespace ComponentManagement

class ComponentRegistry : private Common::NonCopyable {
 public:
  virtual ~ComponentRegistry() = default;

  // Returns the host component that offers service number `service`, or null
  // when the host has no such service. The component stays the host's; the
  // caller neither deletes it nor keeps it past the component's Stop.
  virtual ComponentManagement::Component* GetComponent(uint32_t service) = 0;
};

#endif  // COMMON_RUNTIME_COMPONENT_REGISTRY_H_
