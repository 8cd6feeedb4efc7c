// The accessors of the two host services the counter service needs beyond
// the typed lookup: the host's object registry (service 273) and the host's
// value-tree unit factory.
//
//   Dml::ObjectRegistry& objects = Runtime::GetObjectRegistry(registry);
//   Por::Construction::UnitFactory* factory = Runtime::GetUnitFactory(registry);
//
// Neither keeps anything: the caller holds on to what it needs (until the
// component's Stop). Both may run on any thread.
#ifndef COMMON_RUNTIME_SERVICE_HOLDER_H_
#define COMMON_RUNTIME_SERVICE_HOLDER_H_

#include <cstdint>

class ComponentRegistry;

namespace Dml {
class ObjectRegistry;
}  // namespace Dml

namespace Por::Construction {
class UnitFactory;
}  // namespace Por::Construction

namespace Runtime {

// The object registry is missing or not of the expected type.
inline constexpr uint32_t kObjectRegistryUnavailableCode = 0x017E000E;

// Returns the Dml::ObjectRegistry of service 273. Throws Common::Error
// 0x017E000E (message 20512) when the registry has no service 273 or its
// component does not offer the object registry interface; one error for
// both. `registry` must not be null.
Dml::ObjectRegistry& GetObjectRegistry(ComponentRegistry* registry);

// Returns the host's value-tree unit factory, as the host's value-tree
// library hands it out (GetPorViewUnitFactory); null when it hands out none.
// `registry` is not consulted. Never throws.
Por::Construction::UnitFactory* GetUnitFactory(ComponentRegistry* registry) noexcept;

}  // namespace Runtime

#endif  // COMMON_RUNTIME_SERVICE_HOLDER_H_
