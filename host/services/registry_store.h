// HostServices::RegistryStore: where the host's object registry keeps its
// objects, behind the registry's write jobs (object_registry_service.h).
//
//   HostServices::MemoryRegistryStore memory(objects);   // an ObjectStore, in memory
//   HostServices::SqliteObjectStore file("registry.db");   // survives the process
//   HostServices::ObjectRegistryService registry(file, scheduler);
//
// The three operations mean what ObjectStore's mean (object_store.h): the
// same keys, the same errors, the same packed diffs; a store adds failures
// of its own medium. Batch groups writes: the registry's workers perform the
// writes they take at once inside one Batch, so a store that must make its
// writes durable does so once per batch (group commit). Thread safety:
// every operation may be called from any thread.
#ifndef HOST_SERVICES_REGISTRY_STORE_H_
#define HOST_SERVICES_REGISTRY_STORE_H_

#include <functional>

#include "common/error.h"
#include "common/por/unit.h"
#include "host/services/object_store.h"

namespace HostServices {

class RegistryStore {
 public:
  virtual ~RegistryStore() = default;

  virtual Common::Error Register(const Por::View::Unit& object) = 0;
  virtual Common::Error Update(const Por::View::Unit& key, const Por::View::Unit& patch) = 0;
  // Calls `reader` with the object stored under `key` and returns true, or
  // returns false when there is none.
  virtual bool Read(const Por::View::Unit& key,
                    const std::function<void(const Por::View::Unit&)>& reader) const = 0;

  // Calls `writes`, which makes Register and Update calls of this store on
  // the calling thread, and makes their effects durable as one: either all
  // of them stay, or, when Batch returns a failure, none does (a write that
  // reported Success inside is undone and fails with that failure). What
  // `writes` throws is thrown on after the batch is undone. By default the
  // writes are simply made.
  virtual Common::Error Batch(const std::function<void()>& writes) {
    writes();
    return Common::Success;
  }
};

// The in-memory store: an ObjectStore, which must outlive it.
class MemoryRegistryStore final : public RegistryStore {
 public:
  explicit MemoryRegistryStore(ObjectStore& objects) : objects_(objects) {}

  Common::Error Register(const Por::View::Unit& object) override {
    return objects_.Register(object);
  }
  Common::Error Update(const Por::View::Unit& key, const Por::View::Unit& patch) override {
    return objects_.Update(key, patch);
  }
  bool Read(const Por::View::Unit& key,
            const std::function<void(const Por::View::Unit&)>& reader) const override {
    return objects_.Read(key, reader);
  }

 private:
  ObjectStore& objects_;
};

}  // namespace HostServices

#endif  // HOST_SERVICES_REGISTRY_STORE_H_
