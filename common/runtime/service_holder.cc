#include "common/runtime/service_holder.h"

#include "catalogue/message_ids.h"
#include "common/line_tag.h"
#include "common/localized_error.h"
#include "common/runtime/component_registry.h"
#include "common/runtime/host_libraries.h"
#include "common/runtime/service_lookup.h"
#include "core/plugins/component.h"
#include "dml/object_registry.h"

namespace Runtime {

namespace {

constexpr Common::LineTag kGetObjectRegistryTag =
    Common::MakeLineTag("common/runtime/service_holder", "GetObjectRegistry", 93);

}  // namespace

Dml::ObjectRegistry& GetObjectRegistry(ComponentRegistry* registry) {
  // A null component and a failed cast both fall through to the one throw below.
  if (ComponentManagement::Component* component = registry->GetComponent(kObjectRegistryService)) {
    if (void* found = component->CastByName(Dml::kObjectRegistryKey))
      return *static_cast<Dml::ObjectRegistry*>(found);
  }
  throw Common::MakeLocalizedError(kObjectRegistryUnavailableCode,
                                   Catalogue::kObjectRegistryUnavailable, kGetObjectRegistryTag);
}

Por::Construction::UnitFactory* GetUnitFactory(ComponentRegistry* registry) noexcept {
  static_cast<void>(registry);
  Por::Construction::UnitFactory* factory = nullptr;
  GetPorViewUnitFactory(&factory);
  return factory;
}

}  // namespace Runtime
