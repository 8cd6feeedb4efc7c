#include "host/services/service_set.h"

#include "common/runtime/component_registry.h"

namespace HostServices {

ServiceSet::ServiceSet(const ServiceSetOptions& options)
    : machines_(options.configuredMachine, options.machineIdPath), writes_(options.registryWorkers) {
  directory_.Offer(Runtime::kMachineManagerService, &machines_);
}

ServiceSet::~ServiceSet() { writes_.Drain(); }

}  // namespace HostServices
