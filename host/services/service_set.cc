#include "host/services/service_set.h"

#include "common/runtime/component_registry.h"

namespace HostServices {

ServiceSet::ServiceSet(const ServiceSetOptions& options)
    : machines_(options.configuredMachine, options.machineIdPath),
      writes_(options.registryWorkers),
      registry_(objects_, writes_) {
  directory_.Offer(Runtime::kMachineManagerService, &machines_);
  directory_.Offer(Runtime::kObjectRegistryService, &registry_);
}

ServiceSet::~ServiceSet() { writes_.Drain(); }

}  // namespace HostServices
