// Statistics::CounterServiceComponent: the one component of this library,
// "CounterService" (module code 591, revision 1).
//
// The host creates it through the add-on's plugin, starts it with its
// component registry, reaches its service by name and stops it again:
//
//   auto* service = static_cast<Statistics::CounterService*>(
//       component->CastByName(Statistics::kCounterServiceKey));
//   component->Start(registry);   // throws Common::Error on failure
//   service->IncrementCounters({"a", "b"}, 5);
//   component->Stop();
//
// Start collects three things from the host (the machine GUID from the
// machine manager, service 145; the object registry, service 273; the
// value-tree unit factory of the host's libpor.so) and creates the
// CounterServiceHost that does the counter work (counter_service_host.h);
// Stop deletes it, waiting for its writes. Counter calls without a host
// object (before Start, after Stop) change nothing: each traces error
// 0x024F0004, naming the counters, at level 4.
//
// Start throws, and leaves the component as it was:
//   the null-registry, not-found and bad-cast errors of the service lookup
//     (common/runtime/component_registry.h) for service 145
//   0x024F0001 (message 43180), caused by the machine manager's failure
//   0x017E000E when the object registry is missing or of another type
//   0x024F0006 (message 58000) when the host hands out no unit factory
//   the failures of creating the host object, and the out-of-memory error
//     (0xFFF2) when memory runs out
//
// Bounded writes: each host object keeps at most kDefaultMaxWritesInFlight
// (4,096) updates in flight and merges the calls beyond that
// (counter_service_host.h). The environment variable
// VELDRIM_COUNTER_WRITES_IN_FLIGHT, read by each Start, sets another bound:
// a positive decimal number is the bound, "none" lets every call start its
// own write whatever is in flight; unset, empty or anything else keeps the
// default.
//
// Threading: Start and Stop are called by the host's component management,
// one at a time. IncrementCounters and SetCounters may be called from any
// thread at any time the component exists, also while Start replaces the
// host object or Stop (or the component's deletion) removes it: each call
// lands in the old or the new host object, or, without one, is traced as
// not started. Start, Stop and the destructor wait until the calls that
// read the old host object have started their writes there
// (common/async/hand_over.h); the calls themselves never wait for them.
#ifndef STATISTICS_COUNTER_SERVICE_IMPL_COUNTER_SERVICE_COMPONENT_H_
#define STATISTICS_COUNTER_SERVICE_IMPL_COUNTER_SERVICE_COMPONENT_H_

#include <cstdint>
#include <memory>

#include "common/async/hand_over.h"
#include "common/line_tag.h"
#include "core/plugins/component_model.h"
#include "core/plugins/simple_component_base.h"
#include "statistics/counter_service/counter_service.h"

namespace Statistics {

inline constexpr int32_t kCounterServiceModuleCode = 591;
// The machine manager could not tell the machine's identity.
inline constexpr uint32_t kMachineIdentityUnavailableCode = 0x024F0001;
// A counter call reached a component without a host object.
inline constexpr uint32_t kCounterServiceNotStartedCode = 0x024F0004;
// The host's value-tree library hands out no unit factory.
inline constexpr uint32_t kUnitFactoryUnavailableCode = 0x024F0006;
// The environment variable that sets the bound on the writes in flight.
inline constexpr char kMaxWritesInFlightVariable[] = "VELDRIM_COUNTER_WRITES_IN_FLIGHT";

// The bound `text` (the variable's value, null when unset) sets: see the
// file comment. kNoWriteBound for "none".
uint64_t ReadMaxWritesInFlight(const char* text) noexcept;

class CounterServiceComponent final : public Core::SimpleComponentBase, public CounterService {
 public:
  // Offers CounterService under kCounterServiceKey. May throw std::bad_alloc.
  CounterServiceComponent();
  // Deletes the host object (waiting for its counter work), then the bases.
  ~CounterServiceComponent() override;

  // Creates the host object from the host's services (see above). On a
  // started component the new host object replaces the old one, which is
  // deleted once the new one exists. Throws Common::Error only.
  void Start(ComponentRegistry* registry) override;
  // Deletes the host object, if any, once its running writes have
  // completed. Does nothing on a component that is not started.
  void Stop() override;

  // Forward to the host object; without one, trace error 0x024F0004 at
  // level 4 and change nothing. Never throw.
  void IncrementCounters(const CounterIdentifiers& names, int64_t delta) override;
  void SetCounters(const CounterIdentifiers& names, uint64_t value) override;

 private:
  void StartHost(ComponentRegistry* registry);
  void TraceNotStarted(const CounterIdentifiers& names, const Common::LineTag& tag) const noexcept;

  // The counter service host object; none until Start succeeds and after
  // Stop. Exchanged only by Start, Stop and the destructor.
  Async::HandOver<CounterService> host;
};

// The component factory of this library: appends one new
// CounterServiceComponent (as its ComponentManagement::Component part) with
// no stub. May throw std::bad_alloc.
void CreateCounterServiceComponents(Core::ComponentList& list);

}  // namespace Statistics

#endif  // STATISTICS_COUNTER_SERVICE_IMPL_COUNTER_SERVICE_COMPONENT_H_
