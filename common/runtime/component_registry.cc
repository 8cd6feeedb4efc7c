#include "common/runtime/service_lookup.h"

#include <algorithm>
#include <iterator>

#include "catalogue/message_ids.h"
#include "common/line_tag.h"
#include "common/localized_error.h"
#include "common/text_format.h"
#include "common/utf.h"
#include "core/plugins/component.h"

namespace Runtime {

namespace {

constexpr char kFile[] = "common/runtime/component_registry";
// The line numbers in these tags are fixed literals that the tests compare, so they stay as they
// are when code moves. The named and the numbered variant of an error have separate tags, such as
// 67 and 68.
constexpr Common::LineTag kDereferenceTag = Common::MakeLineTag(kFile, "Dereference", 33);
constexpr Common::LineTag kNotFoundNamedTag = Common::MakeLineTag(kFile, "MakeNotFoundError", 67);
constexpr Common::LineTag kNotFoundNumberTag = Common::MakeLineTag(kFile, "MakeNotFoundError", 68);
constexpr Common::LineTag kBadCastNamedTag = Common::MakeLineTag(kFile, "MakeBadCastError", 75);
constexpr Common::LineTag kBadCastNumberTag = Common::MakeLineTag(kFile, "MakeBadCastError", 76);

struct ServiceName {
  uint32_t number;
  std::string_view name;
};

// Ordered by number. A constant table: in place before any code of the
// library runs, never changed.
constexpr ServiceName kServiceNames[] = {
    {kTaskManagerService, "TaskManagement::TaskManager"},
    {kMachineManagerService, "MachineManagement::MachineManager"},
    {kConfigurationManagerService, "ConfigurationManagement::ConfigurationManager"},
    {kPostOfficeService, "Dml::PostOffice"},
    {kObjectRegistryService, "Dml::ObjectRegistry"},
    {kEnvironmentAccessorService, "EnvironmentAccessor"},
    {kUnitFactoryProviderService, "Por::UnitFactoryProvider"},
    {kMessageProcessorService, "Tol::MesssageProcessor"},
    {kMessagingSystemService, "Messaging::MessagingSystem"},
    {kSessionManagerService, "Core::Sessions::SessionManager"},
};

// The binary search in GetServiceName relies on this order; a misplaced entry stops the build.
// Equal numbers would pass this check.
static_assert(std::is_sorted(std::begin(kServiceNames), std::end(kServiceNames),
                             [](const ServiceName& a, const ServiceName& b) {
                               return a.number < b.number;
                             }));

// The first argument of both errors: the service's name, or its number in
// decimal when the library does not know it.
Common::String ServiceArgument(uint32_t service, std::string_view name) {
  return name.empty() ? Common::FormatDecimal(service) : Common::FromUtf8(name);
}

}  // namespace

ComponentRegistry* Dereference(ComponentRegistry* registry) {
  if (registry == nullptr) {
    throw Common::MakeLocalizedError(kNullRegistryCode, Catalogue::kComponentRegistryMissing,
                                     kDereferenceTag);
  }
  return registry;
}

std::string_view GetServiceName(uint32_t service) {
  const auto* found = std::lower_bound(
      std::begin(kServiceNames), std::end(kServiceNames), service,
      [](const ServiceName& entry, uint32_t number) { return entry.number < number; });
  // lower_bound gives the first entry not below `service`: 146 lands on the entry for 182 and
  // fails the comparison, while 400 lands on the end, which must be tested before it is
  // dereferenced.
  if (found == std::end(kServiceNames) || found->number != service) return {};
  return found->name;
}

Common::Error MakeNotFoundError(uint32_t service) {
  const std::string_view name = GetServiceName(service);
  const bool known = !name.empty();
  // `known` selects message and tag together, so the two always match: 145 gives the named message
  // with tag 67, 999 the numbered one with tag 68.
  return Common::MakeLocalizedError(
      kServiceNotFoundCode, known ? Catalogue::kServiceNotFound : Catalogue::kServiceNumberNotFound,
      {ServiceArgument(service, name)}, known ? kNotFoundNamedTag : kNotFoundNumberTag);
}

Common::Error MakeBadCastError(uint32_t service, std::string_view typeName) {
  const std::string_view name = GetServiceName(service);
  const bool known = !name.empty();
  return Common::MakeLocalizedError(
      kServiceBadCastCode, known ? Catalogue::kServiceBadCast : Catalogue::kServiceNumberBadCast,
      {ServiceArgument(service, name), Common::FromUtf8(typeName)},
      known ? kBadCastNamedTag : kBadCastNumberTag);
}

void* FindService(ComponentRegistry* registry, uint32_t service, const char* key) {
  // Called for its throw alone; the returned pointer is `registry` itself.
  Dereference(registry);
  if (ComponentManagement::Component* component = registry->GetComponent(service)) {
    // A null cast result falls through to the second query.
    if (void* found = component->CastByName(key)) return found;
  }
  // Asked again only to tell the two failures apart.
  if (registry->GetComponent(service) != nullptr) {
    // Drops the key's first character, so "PN17..." is reported as "N17...". The test for empty is
    // needed because substr(1) on an empty view throws std::out_of_range.
    const std::string_view typeName(key);
    throw MakeBadCastError(service, typeName.empty() ? typeName : typeName.substr(1));
  }
  // Also reached when the first query found a component whose cast failed and the second finds
  // none.
  throw MakeNotFoundError(service);
}

}  // namespace Runtime
