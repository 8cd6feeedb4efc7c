#include "host/services/service_set.h"

#include "common/runtime/component_registry.h"

namespace HostServices {

ServiceSet::ServiceSet(const ServiceSetOptions& options)
    : machines_(options.configuredMachine, options.machineIdPath),
      file_(options.storePath.empty() ? nullptr
                                      : std::make_unique<SqliteObjectStore>(options.storePath)),
      store_(file_ != nullptr ? static_cast<RegistryStore*>(file_.get()) : &memory_),
      writes_(options.registryWorkers),
      registry_(*store_, writes_) {
  // The file store makes its writes durable once per batch.
  if (file_ != nullptr) {
    writes_.SetBatcher([store = file_.get()](const std::function<void()>& performAll) {
      return store->Batch(performAll);
    });
  }
  directory_.Offer(Runtime::kMachineManagerService, &machines_);
  directory_.Offer(Runtime::kObjectRegistryService, &registry_);
}

// Members die in reverse order, registry_ before writes_, so queued writes must finish first.
ServiceSet::~ServiceSet() { writes_.Drain(); }

}  // namespace HostServices
