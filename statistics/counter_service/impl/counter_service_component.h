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
// The component holds the host object that does the counter work; it exists
// between a successful Start and Stop. Counter calls without a host object
// (before Start, after Stop) change nothing: each traces error 0x024F0004,
// naming the counters, at level 4.
//
// This build has no machine services: Start throws error 0x024F0005 and
// leaves the component without a host object.
//
// Threading: Start and Stop are called by the host's component management,
// one at a time; the component has no lock. IncrementCounters and
// SetCounters may be called from any thread while the component is started.
#ifndef STATISTICS_COUNTER_SERVICE_IMPL_COUNTER_SERVICE_COMPONENT_H_
#define STATISTICS_COUNTER_SERVICE_IMPL_COUNTER_SERVICE_COMPONENT_H_

#include <cstdint>
#include <memory>

#include "common/line_tag.h"
#include "core/plugins/component_model.h"
#include "core/plugins/simple_component_base.h"
#include "statistics/counter_service/impl/counter_service.h"

namespace Statistics {

inline constexpr int32_t kCounterServiceModuleCode = 591;
// A counter call reached a component without a host object.
inline constexpr uint32_t kCounterServiceNotStartedCode = 0x024F0004;
// The component cannot start in this build.
inline constexpr uint32_t kCounterServiceStartUnavailableCode = 0x024F0005;

class CounterServiceComponent final : public Core::SimpleComponentBase, public CounterService {
 public:
  // Offers CounterService under kCounterServiceKey. May throw std::bad_alloc.
  CounterServiceComponent();
  // Deletes the host object (waiting for its counter work), then the bases.
  ~CounterServiceComponent() override;

  // Throws Common::Error 0x024F0005: the machine services are not available
  // in this build. The component stays without a host object.
  void Start(ComponentRegistry* registry) override;
  // Deletes the host object, if any. Does nothing on a component that is
  // not started.
  void Stop() override;

  // Forward to the host object; without one, trace error 0x024F0004 at
  // level 4 and change nothing.
  void IncrementCounters(const CounterIdentifiers& names, int64_t delta) override;
  void SetCounters(const CounterIdentifiers& names, uint64_t value) override;

 private:
  void TraceNotStarted(const CounterIdentifiers& names, const Common::LineTag& tag) const;

  // The counter service host object; null until Start succeeds and after
  // Stop. Written only by Start and Stop.
  std::unique_ptr<CounterService> host;
};

// The component factory of this library: appends one new
// CounterServiceComponent (as its ComponentManagement::Component part) with
// no stub. May throw std::bad_alloc.
void CreateCounterServiceComponents(Core::ComponentList& list);

}  // namespace Statistics

#endif  // STATISTICS_COUNTER_SERVICE_IMPL_COUNTER_SERVICE_COMPONENT_H_
