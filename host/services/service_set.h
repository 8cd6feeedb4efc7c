// HostServices::ServiceSet: the services a reference host offers to the
// components it starts, wired into one component registry.
//
//   HostServices::ServiceSet services;               // defaults below
//   component->Start(&services.Directory());
//   services.Writes().Drain();                       // every write completed
//   services.Objects().Read(key, ...);               // what was written
//
// Offered: service 145, the machine manager (machine-id file, else the
// configured GUID), and service 273, the object registry over Objects()
// and Writes(). No other service is offered.
// Tests change the directory to take services away or put components of
// another type in their place.
//
// Destruction drains the writes first. Thread safety: as each service says.
#ifndef HOST_SERVICES_SERVICE_SET_H_
#define HOST_SERVICES_SERVICE_SET_H_

#include <memory>
#include <string>

#include "common/guid.h"
#include "host/services/component_directory.h"
#include "host/services/machine_manager_service.h"
#include "host/services/object_registry_service.h"
#include "host/services/object_store.h"
#include "host/services/registry_store.h"
#include "host/services/sqlite_object_store.h"
#include "host/services/write_scheduler.h"

namespace HostServices {

// The GUID of a machine without a machine-id file, unless configured.
inline constexpr Common::Guid kDefaultConfiguredMachine{
    0x5EC0DE00, 0x0591, 0x4C53, {0x80, 0x00, 0x43, 0x4F, 0x55, 0x4E, 0x54, 0x53}};

struct ServiceSetOptions {
  Common::Guid configuredMachine = kDefaultConfiguredMachine;
  std::string machineIdPath = kMachineIdPath;
  // Worker threads of the object registry; 0 completes every write inline.
  unsigned registryWorkers = 2;
  // Empty: the registry keeps its objects in memory (Objects()). Otherwise
  // the SQLite file it keeps them in (sqlite_object_store.h); the
  // constructor throws StoreOpenFailure when the file cannot be used.
  std::string storePath;
};

class ServiceSet {
 public:
  explicit ServiceSet(const ServiceSetOptions& options = {});
  ~ServiceSet();

  ServiceSet(const ServiceSet&) = delete;
  ServiceSet& operator=(const ServiceSet&) = delete;

  // The registry to pass to a component's Start.
  ComponentDirectory& Directory() { return directory_; }
  MachineManagerService& Machines() { return machines_; }
  ObjectRegistryService& Registry() { return registry_; }
  // The in-memory objects; they are the registry's unless a store file was
  // given.
  ObjectStore& Objects() { return objects_; }
  // Where the registry keeps its objects.
  RegistryStore& Store() { return *store_; }
  WriteScheduler& Writes() { return writes_; }

 private:
  MachineManagerService machines_;
  ObjectStore objects_;
  MemoryRegistryStore memory_{objects_};
  std::unique_ptr<SqliteObjectStore> file_;  // when a store file was given
  RegistryStore* store_;                     // memory_ or *file_
  WriteScheduler writes_;
  ObjectRegistryService registry_;
  ComponentDirectory directory_;
};

}  // namespace HostServices

#endif  // HOST_SERVICES_SERVICE_SET_H_
