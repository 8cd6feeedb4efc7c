// Dml::ObjectRegistry: the host's object registry (service 273), where the
// counter service keeps the counters objects.
//
//   Dml::ObjectRegistry& objects = Runtime::GetObjectRegistry(registry);
//   std::shared_ptr<Async::Job> job = objects.Update(key, patch, handler);
//
// Both writes start a job and return at once; the registry reports the
// result once, through `handler`, on whatever thread finishes the job
// (possibly before the call returns). A failure whose cause chain holds a
// node with code 0x00FC0020 is the registry's report that the object exists
// already. The registry reads the units while the job runs: the caller keeps
// them alive until the job pointer it was given is released (the write
// actions bind them to it), and the handler until its Completed has run.
//
// The host implements this interface; the add-on only calls it. Table of
// virtual operations: destructor, deleting destructor, Register, a slot of the
// host's that the add-on never calls, Update.
//
// Part of the host contract (cmake/HostContract.cmake): fixed layout.
#ifndef DML_OBJECT_REGISTRY_H_
#define DML_OBJECT_REGISTRY_H_

#include <cstdint>
#include <memory>

#include "common/non_copyable.h"
#include "common/por/unit.h"

namespace Async {
class ActionHandler;
class Job;
}  // namespace Async

namespace Dml {

// The registry's report that an object with the same key exists already.
inline constexpr uint32_t kObjectExistsCode = 0x00FC0020;

// The platform type-name string of Dml::ObjectRegistry*: the key under which
// the component of service 273 offers the registry (CastByName).
inline constexpr char kObjectRegistryKey[] = "PN3Dml14ObjectRegistryE";

class ObjectRegistry : private Common::NonCopyable {
 public:
  virtual ~ObjectRegistry() = default;

  // Registers `object`. Returns the job that performs the registration.
  virtual std::shared_ptr<Async::Job> Register(const Por::View::Unit& object,
                                               Async::ActionHandler& handler) = 0;

  // Slot 4: an operation of the host that the add-on never calls, declared
  // only to keep the positions of the table. Empty here, so an
  // implementation overrides only what it offers.
  virtual void HostOperation4() {}

  // Applies `patch` to the object whose key is `key`. Returns the job that
  // performs the update.
  virtual std::shared_ptr<Async::Job> Update(const Por::View::Unit& key,
                                             const Por::View::Unit& patch,
                                             Async::ActionHandler& handler) = 0;
};

}  // namespace Dml

#endif  // DML_OBJECT_REGISTRY_H_
