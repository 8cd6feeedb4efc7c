// The library's typed lookup of a host service in the component registry,
// with its errors.
//
//   auto& machines = Runtime::GetService<MachineManagement::MachineManager>(
//       registry, Runtime::kMachineManagerService, MachineManagement::kMachineManagerKey);
//
// The library's own, defined in component_registry.cc (whose line tags name
// common/runtime/component_registry); not installed: a host implements the
// registry (component_registry.h) and never calls these. The functions keep
// no state and may run on any thread.
//
// Errors (thrown as Common::Error, messages from the host's text bundle):
//   0x017E0013  null registry (Dereference)
//   0x00AC0002  service not found: message 13220 naming the service, or
//               20476 with its number when it is not one of the known ones
//   0x017E0019  service of another type: message 20452 naming the service
//               and the type, or 20456 with the number and the type
#ifndef COMMON_RUNTIME_SERVICE_LOOKUP_H_
#define COMMON_RUNTIME_SERVICE_LOOKUP_H_

#include <cstdint>
#include <string_view>

#include "common/error.h"
#include "common/runtime/component_registry.h"

namespace Runtime {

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

#endif  // COMMON_RUNTIME_SERVICE_LOOKUP_H_
