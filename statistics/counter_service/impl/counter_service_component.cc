#include "statistics/counter_service/impl/counter_service_component.h"

#include <utility>

#include "catalogue/message_ids.h"
#include "common/line_tag.h"
#include "common/localized_error.h"
#include "common/trace.h"
#include "statistics/counter_service/impl/counter_names_text.h"

namespace Statistics {

namespace {

constexpr char kFile[] = "statistics/counter_service/impl/counter_service_component";
constexpr Common::LineTag kStartTag = Common::MakeLineTag(kFile, "Start", 52);
constexpr Common::LineTag kIncrementCountersTag = Common::MakeLineTag(kFile, "IncrementCounters", 88);
constexpr Common::LineTag kSetCountersTag = Common::MakeLineTag(kFile, "SetCounters", 97);

constexpr int32_t kCounterFailureLevel = 4;

}  // namespace

CounterServiceComponent::CounterServiceComponent()
    : SimpleComponentBase(kCounterServiceModuleCode, "CounterService", 1) {
  SetCastEntry(kCounterServiceKey, static_cast<CounterService*>(this));
}

CounterServiceComponent::~CounterServiceComponent() { host.reset(); }

void CounterServiceComponent::Start(ComponentRegistry* registry) {
  static_cast<void>(registry);
  throw Common::MakeLocalizedError(kCounterServiceStartUnavailableCode,
                                   Catalogue::kCounterServiceStartUnavailable, kStartTag);
}

void CounterServiceComponent::Stop() { host.reset(); }

void CounterServiceComponent::IncrementCounters(const CounterIdentifiers& names, int64_t delta) {
  if (host == nullptr) {
    TraceNotStarted(names, kIncrementCountersTag);
    return;
  }
  host->IncrementCounters(names, delta);
}

void CounterServiceComponent::SetCounters(const CounterIdentifiers& names, uint64_t value) {
  if (host == nullptr) {
    TraceNotStarted(names, kSetCountersTag);
    return;
  }
  host->SetCounters(names, value);
}

void CounterServiceComponent::TraceNotStarted(const CounterIdentifiers& names,
                                              const Common::LineTag& tag) const {
  Common::TraceError(kCounterFailureLevel,
                     Common::MakeLocalizedError(kCounterServiceNotStartedCode,
                                                Catalogue::kCounterServiceNotStarted,
                                                {MakeCounterNamesText(names)}, tag));
}

void CreateCounterServiceComponents(Core::ComponentList& list) {
  auto component = std::make_unique<CounterServiceComponent>();
  list.push_back({static_cast<ComponentManagement::Component*>(component.get()), nullptr});
  component.release();
}

}  // namespace Statistics
