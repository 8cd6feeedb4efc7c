// The addon controller: the process-wide object that exists from the first
// LoadAddons until the library is unloaded. It holds the library's trace
// binding (so that the library's trace records reach the host's logging
// library while an add-on can exist) and the loading triggers: code built
// into the library that wants to run each time the host calls LoadAddons.
//
//   class MyTrigger : public Core::AddonLoadingTrigger {
//     void OnLoadAddons(AddonHost& host) override { ... }
//   };
//   // While the library initialises, before LoadAddons can run:
//   Core::GetAddonController().AddTrigger(std::make_unique<MyTrigger>());
//
// Tables of virtual operations:
//   AddonLoadingTrigger: destructor, deleting destructor, OnLoadAddons
//   AddonController:     destructor, deleting destructor, AddTrigger
//
// Threading: construction is thread-safe (one-time initialisation). The
// trigger list has no lock: triggers are added only while the library
// initialises, and run only from LoadAddons, which the host calls on one
// thread.
#ifndef CORE_ADDONS_ADDON_CONTROLLER_H_
#define CORE_ADDONS_ADDON_CONTROLLER_H_

#include <list>
#include <memory>

#include "common/logging_bind.h"
#include "common/non_copyable.h"

class AddonHost;

namespace Core {

class AddonLoadingTrigger {
 public:
  virtual ~AddonLoadingTrigger() = default;

  // Runs during LoadAddons, before the library's add-on is offered to
  // `host`. May throw; the exception leaves LoadAddons.
  virtual void OnLoadAddons(AddonHost& host) = 0;
};

class AddonController : private Common::NonCopyable {
 public:
  virtual ~AddonController() = default;

  // Appends `trigger` (not null) to the triggers, which keep it until the
  // library is unloaded. On std::bad_alloc the trigger is deleted.
  virtual void AddTrigger(std::unique_ptr<AddonLoadingTrigger> trigger) = 0;
};

namespace Detail {

// The one implementation of AddonController.
class Controller final : public AddonController {
 public:
  // Registers the trace binding (if no other binding is registered).
  Controller() = default;
  // Releases the triggers front to back, then the trace binding.
  ~Controller() override;

  void AddTrigger(std::unique_ptr<AddonLoadingTrigger> trigger) override;

  // Calls OnLoadAddons of each trigger, front to back, with `host`. Each
  // trigger is kept alive by a copy of its pointer during its call.
  void RunTriggers(AddonHost& host);

 private:
  // First member: registered before the triggers exist, removed after they
  // are gone.
  Logging::Bind bind_;
  std::list<std::shared_ptr<AddonLoadingTrigger>> triggers;
};

}  // namespace Detail

// Returns the controller, constructing it on first use. It is destroyed by
// the library's exit-time destructor list.
Detail::Controller& GetAddonController();

}  // namespace Core

#endif  // CORE_ADDONS_ADDON_CONTROLLER_H_
