// HostServices::ServiceComponent: the host component that offers one
// service interface by name, the way the host's component registry hands
// services out.
//
//   class MachineManagerService final : public HostServices::ServiceComponent,
//                                       public MachineManagement::MachineManager {
//    public:
//     MachineManagerService() : ServiceComponent("MachineManagerService") {
//       Offer(MachineManagement::kMachineManagerKey, static_cast<MachineManager*>(this));
//     }
//   };
//
// Header-only: the component model headers are the shared contract.
#ifndef HOST_SERVICES_SERVICE_COMPONENT_H_
#define HOST_SERVICES_SERVICE_COMPONENT_H_

#include <cstdint>
#include <string>
#include <utility>

#include "core/plugins/component.h"

namespace HostServices {

class ServiceComponent : public ComponentManagement::Component {
 public:
  int32_t GetModuleCode() const override { return 0; }
  const std::string& GetName() const override { return name_; }
  uint64_t GetRevision() const override { return 1; }

 protected:
  explicit ServiceComponent(std::string name) : name_(std::move(name)) {}
  ~ServiceComponent() override = default;

  // Offers `service` under the cast key `key`. Call only while constructing.
  void Offer(const char* key, void* service) { SetCastEntry(key, service); }

 private:
  std::string name_;
};

}  // namespace HostServices

#endif  // HOST_SERVICES_SERVICE_COMPONENT_H_
