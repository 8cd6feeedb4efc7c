// HostServices::ObjectRegistryService: the host's object registry (service
// 273), offering Dml::ObjectRegistry over an ObjectStore and a
// WriteScheduler.
//
//   HostServices::ObjectRegistryService registry(store, scheduler);
//   directory.Offer(273, &registry);
//   ... the add-on's write actions call Register and Update ...
//   scheduler.Drain();
//
// Register and Update accept a write, hand it to the scheduler and return a
// job standing for it; the scheduler performs it (reading the units given,
// through their interfaces, while the write runs) and calls the handler's
// Completed with the result once, on a worker thread or inline as its plan
// says. Cancel of the job cancels a write not yet performed. When the
// registry cannot even accept a write (no memory), the handler completes at
// once with kRegistryOutOfMemoryCode and the job pointer is null.
//
// The units given must stay alive until the write has completed, and the
// handler until its Completed has returned; the job pointers handed out
// never keep them alive (the caller does, by holding the job pointer).
//
// Thread safety: Register and Update may be called from any thread at once.
#ifndef HOST_SERVICES_OBJECT_REGISTRY_SERVICE_H_
#define HOST_SERVICES_OBJECT_REGISTRY_SERVICE_H_

#include <memory>
#include <optional>

#include "common/async/action_handler.h"
#include "common/async/job.h"
#include "common/por/unit.h"
#include "dml/object_registry.h"
#include "host/services/object_store.h"
#include "host/services/registry_store.h"
#include "host/services/service_component.h"
#include "host/services/write_scheduler.h"

namespace HostServices {

class ObjectRegistryService final : public ServiceComponent, public Dml::ObjectRegistry {
 public:
  // Both must outlive the service.
  ObjectRegistryService(ObjectStore& store, WriteScheduler& scheduler);
  ObjectRegistryService(RegistryStore& store, WriteScheduler& scheduler);

  std::shared_ptr<Async::Job> Register(const Por::View::Unit& object,
                                       Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> Update(const Por::View::Unit& key, const Por::View::Unit& patch,
                                     Async::ActionHandler& handler) override;

 private:
  std::optional<MemoryRegistryStore> memory_;  // the store, when given an ObjectStore
  RegistryStore& store_;
  WriteScheduler& scheduler_;
};

}  // namespace HostServices

#endif  // HOST_SERVICES_OBJECT_REGISTRY_SERVICE_H_
