// ComponentRegistry: the host's directory of services, handed to a component
// when the host starts it, and the numbers of the services the library knows.
//
// Services are identified by number. The registry hands out the host
// component that offers a service; the caller casts it by name to the
// interface it needs (the library's typed lookup, with its errors, is
// common/runtime/service_lookup.h, which is not part of the host contract).
//
// The host implements ComponentRegistry; the add-on only calls it. Table of
// virtual operations: destructor, deleting destructor, GetComponent. Whether
// GetComponent may be called concurrently is the host's matter.
//
// Part of the host contract (cmake/HostContract.cmake): fixed layout.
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

namespace Runtime {

// The service numbers the library knows by name.
inline constexpr uint32_t kTaskManagerService = 144;
inline constexpr uint32_t kMachineManagerService = 145;
inline constexpr uint32_t kConfigurationManagerService = 182;
inline constexpr uint32_t kPostOfficeService = 272;
inline constexpr uint32_t kObjectRegistryService = 273;
inline constexpr uint32_t kEnvironmentAccessorService = 292;
inline constexpr uint32_t kUnitFactoryProviderService = 298;
inline constexpr uint32_t kMessageProcessorService = 304;
inline constexpr uint32_t kMessagingSystemService = 319;
inline constexpr uint32_t kSessionManagerService = 344;

}  // namespace Runtime

#endif  // COMMON_RUNTIME_COMPONENT_REGISTRY_H_
