// The write actions: asynchronous actions that write value-tree units into
// the host's object registry.
//
//   Dml::Actions::Update update(&registry, keyHolder, patchHolder);
//   pool.Perform(update, handler);          // the action may go right after
//
//   Dml::Actions::Register         registers a new object
//   Dml::Actions::RegisterIfAbsent registers an object; the registry's
//                                  report that it exists already (code
//                                  0x00FC0020 anywhere in the failure's
//                                  chain) completes as Success
//   Dml::Actions::Update           applies a patch to the object of a key
//
// Perform asks the registry to start the write and returns a pointer to the
// registry's job that also keeps the units (and, for RegisterIfAbsent, the
// filtering handler in front of the caller's) alive: they are released when
// the last copy of that pointer goes, holders first, then the registry's job
// pointer. The record that keeps them is allocated before the registry is
// called (Async::PreparedBinding, bind_to_job.h), so that once the registry
// has the units nothing can fail to keep them: a failed allocation throws
// the out-of-memory Common::Error (0xFFF2) out of Perform, as the job
// machinery takes failures, and the registry is never called. (Binding
// after the call would have to give up on a failed allocation while the
// registry still reads the units.) A std::bad_alloc out of the registry's
// own call is thrown on the same way. An Update given a binding record of
// its user's allocates nothing.
//
// Failures of the registry reach the handler unchanged (RegisterIfAbsent
// filters the one code). Perform runs on the thread that starts the job; the
// handler is called on whatever thread the registry completes the job, maybe
// before Perform returns. The actions have no locks; units are shared
// read-only.
#ifndef DML_WRITE_ACTIONS_H_
#define DML_WRITE_ACTIONS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "common/async/action.h"
#include "common/async/action_handler.h"
#include "common/async/bind_to_job.h"
#include "common/async/job.h"
#include "common/error.h"
#include "common/por/unit_holder.h"
#include "dml/object_registry.h"

namespace Dml::Actions {

namespace Detail {

class WriteAction : public virtual Async::Action {};

// Returns `error`, or Success when a node of its chain has `code`.
Common::Error FilterCode(uint32_t code, const Common::Error& error) noexcept;

// The units an update keeps until its job goes.
struct UpdateUnits {
  Por::View::SafeUnitHolder key;
  Por::View::SafeUnitHolder patch;
};

}  // namespace Detail

// The record that binds an update's units to its job (an Async::JobBinding,
// bind_to_job.h): the registry's job pointer and copies of the key and patch
// holders. Update makes one per Perform, unless its user hands one in that
// is already allocated (for instance inside the user's own per-call block,
// by an aliasing pointer); the holders go first, then the job pointer.
using UpdateBinding = Async::JobBinding<Detail::UpdateUnits>;

class Register : public Detail::WriteAction {
 public:
  // `registry` is not owned and must outlive the job; `object` is shared.
  Register(ObjectRegistry* registry, const Por::View::SafeUnitHolder& object)
      : registry(registry), object(object) {}

  std::shared_ptr<Async::Job> Perform(Async::ActionHandler& handler) override;

 private:
  ObjectRegistry* const registry;
  const Por::View::SafeUnitHolder object;
};

class Update : public Detail::WriteAction {
 public:
  // `registry` is not owned and must outlive the job; the units are shared.
  Update(ObjectRegistry* registry, const Por::View::SafeUnitHolder& key,
         const Por::View::SafeUnitHolder& patch)
      : registry(registry), key(key), patch(patch) {}
  // The same, binding the units to the job in `binding` (not null, empty,
  // used by this one Perform only) instead of a record of its own: Perform
  // then allocates nothing. The returned job pointer shares the ownership
  // of `binding`; the holders in it must not own what owns `binding`.
  Update(ObjectRegistry* registry, const Por::View::SafeUnitHolder& key,
         const Por::View::SafeUnitHolder& patch, std::shared_ptr<UpdateBinding> binding)
      : registry(registry), key(key), patch(patch), binding(std::move(binding)) {}

  std::shared_ptr<Async::Job> Perform(Async::ActionHandler& handler) override;

 private:
  ObjectRegistry* const registry;
  // Destroyed in reverse order: the binding, the patch, then the key.
  const Por::View::SafeUnitHolder key;
  const Por::View::SafeUnitHolder patch;
  std::shared_ptr<UpdateBinding> binding;
};

class RegisterIfAbsent : public Async::Action {
 public:
  RegisterIfAbsent(ObjectRegistry* registry, const Por::View::SafeUnitHolder& object)
      : inner(registry, object) {}

  // Performs the registration with a filtering handler in front of
  // `handler`. Throws the out-of-memory error when the filter or its record
  // cannot be allocated (nothing is started then).
  std::shared_ptr<Async::Job> Perform(Async::ActionHandler& handler) override;

 private:
  Register inner;
};

}  // namespace Dml::Actions

#endif  // DML_WRITE_ACTIONS_H_
