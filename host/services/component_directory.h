// HostServices::ComponentDirectory: the host's component registry, the one a
// host passes to a component's Start.
//
//   HostServices::ComponentDirectory directory;
//   directory.Offer(145, &machines);     // service 145 is `machines`
//   component->Start(&directory);
//   directory.Withdraw(145);             // service 145 is missing from now on
//
// The directory does not own the components it hands out; each must outlive
// its entry. GetComponent counts its calls per service number, so tests can
// see what the add-on asked for.
//
// Thread safety: every operation may be called from any thread.
#ifndef HOST_SERVICES_COMPONENT_DIRECTORY_H_
#define HOST_SERVICES_COMPONENT_DIRECTORY_H_

#include <cstdint>
#include <map>
#include <mutex>

#include "common/runtime/component_registry.h"

namespace HostServices {

class ComponentDirectory final : public ComponentRegistry {
 public:
  ComponentDirectory() = default;

  // Makes `component` the answer for `service` (replacing an earlier one);
  // null withdraws the service.
  void Offer(uint32_t service, ComponentManagement::Component* component);
  void Withdraw(uint32_t service) { Offer(service, nullptr); }

  ComponentManagement::Component* GetComponent(uint32_t service) override;

  // How often GetComponent was asked for `service`.
  uint32_t Lookups(uint32_t service) const;

 private:
  mutable std::mutex mutex_;
  std::map<uint32_t, ComponentManagement::Component*> offered_;  // guarded by mutex_
  std::map<uint32_t, uint32_t> lookups_;                         // guarded by mutex_
};

}  // namespace HostServices

#endif  // HOST_SERVICES_COMPONENT_DIRECTORY_H_
