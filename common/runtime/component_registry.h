// ComponentRegistry: the host's directory of services, handed to a component
// when the host starts it, and the typed lookup of a service in it.
//
// Services are identified by number. The registry hands out the host
// component that offers a service; the caller casts it by name to the
// interface it needs. GetService does both and throws a clear error when the
// service is missing or of another type:
//
//   auto& machines = Runtime::GetService<MachineManagement::MachineManager>(
//       registry, Runtime::kMachineManagerService, MachineManagement::kMachineManagerKey);
//
// The host implements ComponentRegistry; the add-on only calls it. Table of
// virtual operations: destructor, deleting destructor, GetComponent. Whether
// GetComponent may be called concurrently is the host's matter; the functions
// below keep no state and may run on any thread.
//
// Errors (thrown as Common::Error, messages from the host's text bundle):
//   0x017E0013  null registry (Dereference)
//   0x00AC0002  service not found: message 13220 naming the service, or
//               20476 with its number when it is not one of the known ones
//   0x017E0019  service of another type: message 20452 naming the service
//               and the type, or 20456 with the number and the type
//
// Part of the host contract (cmake/HostContract.cmake): fixed layout.
#ifndef COMMON_RUNTIME_COMPONENT_REGISTRY_H_
#define COMMON_RUNTIME_COMPONENT_REGISTRY_H_

#include <cstdint>
#include <string_view>

#include "common/error.h"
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

inline constexpr uint32_t kNullRegistryCode = 0x017E0013;
inline constexpr uint32_t kServiceNotFoundCode = 0x00AC0002;
inline constexpr uint32_t kServiceBadCastCode = 0x017E0019;

// Returns `registry`; throws the null-registry error 0x017E0013 when it is
// null.
ComponentRegistry* Dereference(ComponentRegistry* registry);

// The name of service `service` ("MachineManagement::MachineManager" for
// 145), or an empty view for a number the library does not know. The text
// has static lifetime.
std::string_view GetServiceName(uint32_t service);

// The not-found error of `service`, returned rather than thrown. Throws
// std::bad_alloc only when memory for the message runs out.
Common::Error MakeNotFoundError(uint32_t service);

// The bad-cast error of `service` for the narrow (UTF-8) type name
// `typeName`, the cast key without its leading "P". Returned rather than
// thrown; throws std::bad_alloc only when memory for the message runs out.
Common::Error MakeBadCastError(uint32_t service, std::string_view typeName);

// The typed lookup: returns the interface that the component of `service`
// offers under `key` (a cast key such as
// "PN17MachineManagement14MachineManagerE"; never null). Throws the
// null-registry error, the not-found error, or the bad-cast error with the
// key's type name; in the last two cases the registry is asked a second time,
// and the error says what that second answer shows. The result is never
// null.
void* FindService(ComponentRegistry* registry, uint32_t service, const char* key);

template <class Service>
Service& GetService(ComponentRegistry* registry, uint32_t service, const char* key) {
  return *static_cast<Service*>(FindService(registry, service, key));
}

}  // namespace Runtime

#endif  // COMMON_RUNTIME_COMPONENT_REGISTRY_H_
