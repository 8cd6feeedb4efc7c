// ComponentManagement::Component: the object the host creates through a
// plugin, starts with its component registry, stops and finally frees.
//
// The host calls every operation through the table of virtual operations, so
// their order is part of the contract:
//
//   1, 2  destructor, deleting destructor
//   3     CastByName      (Common::DynamicCaster)
//   4     GetModuleCode   5  GetName   6  GetRevision   7  IsEnabled
//   8     Start           9  Stop      10 ExtraHook1    11 ExtraHook2
//
// A component offers its service interfaces by name (see dynamic_caster.h):
//
//   auto* service = static_cast<Statistics::CounterService*>(
//       component->CastByName("PN10Statistics14CounterServiceE"));
//
// Threading: the host's component management calls Start, Stop and the
// identity operations one at a time. What a component's service interfaces
// allow is said by each service.
//
// Header-only, like the other interfaces the host shares: a host built from
// these headers can offer components of its own without linking add-on code.
//
// Part of the host contract (cmake/HostContract.cmake): fixed layout.
#ifndef CORE_PLUGINS_COMPONENT_H_
#define CORE_PLUGINS_COMPONENT_H_

#include <cstdint>
#include <string>

#include "core/plugins/dynamic_caster.h"

class ComponentRegistry;

namespace ComponentManagement {

class Component : public virtual Common::DynamicCasterImpl {
 public:
  ~Component() override = default;

  // The module number of the component, the upper half of its error codes.
  virtual int32_t GetModuleCode() const = 0;
  // The component's name; the reference stays valid while the component
  // lives.
  virtual const std::string& GetName() const = 0;
  virtual uint64_t GetRevision() const = 0;
  // True unless a component says otherwise.
  virtual bool IsEnabled() const { return true; }

  // Starts the component with the host's registry (which the component may
  // keep until Stop). Failures are thrown as Common::Error. Does nothing by
  // default.
  virtual void Start(ComponentRegistry* registry) { static_cast<void>(registry); }
  // Stops the component. Never throws. Does nothing by default.
  virtual void Stop() {}

  // Host hooks without a meaning for the components of this library; they
  // do nothing.
  virtual void ExtraHook1() {}
  virtual void ExtraHook2() {}
};

}  // namespace ComponentManagement

#endif  // CORE_PLUGINS_COMPONENT_H_
