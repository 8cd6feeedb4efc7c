/*
 * Builds the counter service host object from the services of the host's registry and forwards
 * counter calls to it. Start fetches the machine identity, the object registry and the unit
 * factory, creates the host object and only then puts it in the hand-over; Stop and the destructor
 * take it out again. Counter calls read the same hand-over, and a call that finds it empty ends as
 * a traced error.
 */
#include "statistics/counter_service/impl/counter_service_component.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "catalogue/message_ids.h"
#include "common/line_tag.h"
#include "common/localized_error.h"
#include "common/runtime/machine_manager.h"
#include "common/runtime/service_holder.h"
#include "common/runtime/service_lookup.h"
#include "common/trace.h"
#include "statistics/counter_service/impl/counter_names_text.h"
#include "statistics/counter_service/impl/counter_service_host.h"

namespace Statistics {

namespace {

// A tag names the function an error gives as its origin, which need not be the one that raises it:
// StartHost uses the first two, and TraceNotStarted gets one of the last two from its caller.
constexpr char kFile[] = "statistics/counter_service/impl/counter_service_component";
constexpr Common::LineTag kGetMachineIdTag = Common::MakeLineTag(kFile, "GetMachineID", 36);
constexpr Common::LineTag kStartTag = Common::MakeLineTag(kFile, "Start", 52);
constexpr Common::LineTag kIncrementCountersTag =
    Common::MakeLineTag(kFile, "IncrementCounters", 88);
constexpr Common::LineTag kSetCountersTag = Common::MakeLineTag(kFile, "SetCounters", 97);

}  // namespace

uint64_t ReadMaxWritesInFlight(const char* text) noexcept {
  if (text == nullptr || *text == '\0') return kDefaultMaxWritesInFlight;
  if (std::strcmp(text, "none") == 0) return kNoWriteBound;
  uint64_t bound = 0;
  for (const char* at = text; *at != '\0'; ++at) {
    if (*at < '0' || *at > '9') return kDefaultMaxWritesInFlight;
    const uint64_t digit = static_cast<uint64_t>(*at - '0');
    // Checked before multiplying, so bound never wraps. At the last digit of 18446744073709551615
    // the limit is (UINT64_MAX - 5) / 10 = 1844674407370955161, which bound just meets; a final 6
    // lowers the limit by one and the default is kept.
    if (bound > (UINT64_MAX - digit) / 10) return kDefaultMaxWritesInFlight;
    bound = bound * 10 + digit;
  }
  return bound == 0 ? kDefaultMaxWritesInFlight : bound;
}

CounterServiceComponent::CounterServiceComponent()
    : SimpleComponentBase(kCounterServiceModuleCode, "CounterService", 1) {
  // CounterService is the second base, so its address differs from that of the whole object.
  // Callers cast the CastByName result straight back to CounterService*, hence the conversion
  // before the entry is stored.
  SetCastEntry(kCounterServiceKey, static_cast<CounterService*>(this));
}

// Calls still running in the host object finish first (Exchange waits them
// out), then the host object goes, waiting for its writes.
CounterServiceComponent::~CounterServiceComponent() { host.Exchange(nullptr).reset(); }

void CounterServiceComponent::Start(ComponentRegistry* registry) {
  try {
    StartHost(registry);
  } catch (const std::bad_alloc&) {
    // Start reports its failures as Common::Error, and only so.
    throw Common::OutOfMemoryError();
  }
}

void CounterServiceComponent::StartHost(ComponentRegistry* registry) {
  auto& machines = Runtime::GetService<MachineManagement::MachineManager>(
      registry, Runtime::kMachineManagerService, MachineManagement::kMachineManagerKey);
  Common::Guid machine{};
  // A failure comes back as a value here, so it is wrapped as the cause of the error thrown. Up to
  // the Exchange at the end a throw leaves the current host object in place.
  const Common::Error read = machines.GetMachineID(machine);
  if (read.IsFailure()) {
    Common::Error error = Common::MakeLocalizedError(
        kMachineIdentityUnavailableCode, Catalogue::kMachineIdentityUnavailable, kGetMachineIdTag);
    error.SetCause(read);
    throw error;
  }
  Dml::ObjectRegistry& objects = Runtime::GetObjectRegistry(registry);
  Por::Construction::UnitFactory* factory = Runtime::GetUnitFactory(registry);
  if (factory == nullptr) {
    throw Common::MakeLocalizedError(kUnitFactoryUnavailableCode,
                                     Catalogue::kUnitFactoryUnavailable, kStartTag);
  }
  auto created = std::make_unique<CounterServiceHost>(
      machine, &objects, factory, ReadMaxWritesInFlight(std::getenv(kMaxWritesInFlightVariable)));
  // The old host object, if any, goes once the new one takes the calls and
  // the calls that read the old one have started their writes there; its
  // deletion waits for those writes.
  host.Exchange(std::move(created)).reset();
}

void CounterServiceComponent::Stop() { host.Exchange(nullptr).reset(); }

void CounterServiceComponent::IncrementCounters(const CounterIdentifiers& names, int64_t delta) {
  // The reader must outlive the forwarded call: Exchange waits for it, which keeps the host object
  // from being deleted during the call.
  const Async::HandOver<CounterService>::Reader reader(host);
  if (reader.Get() == nullptr) {
    TraceNotStarted(names, kIncrementCountersTag);
    return;
  }
  reader.Get()->IncrementCounters(names, delta);
}

void CounterServiceComponent::SetCounters(const CounterIdentifiers& names, uint64_t value) {
  const Async::HandOver<CounterService>::Reader reader(host);
  if (reader.Get() == nullptr) {
    TraceNotStarted(names, kSetCountersTag);
    return;
  }
  reader.Get()->SetCounters(names, value);
}

void CounterServiceComponent::TraceNotStarted(const CounterIdentifiers& names,
                                              const Common::LineTag& tag) const noexcept {
  Common::Error error;
  try {
    error = Common::MakeLocalizedError(kCounterServiceNotStartedCode,
                                       Catalogue::kCounterServiceNotStarted,
                                       {MakeCounterNamesText(names)}, tag);
  } catch (const std::bad_alloc&) {
    // No memory for the names: the code still says what happened.
    error = Common::Error(kCounterServiceNotStartedCode, tag);
  }
  Common::TraceError(Common::kTraceLevelFailure, error);
}

void CreateCounterServiceComponents(Core::ComponentList& list) {
  auto component = std::make_unique<CounterServiceComponent>();
  // The unique_ptr stays the owner until push_back has succeeded, so a list that cannot grow does
  // not leak the component.
  list.push_back({static_cast<ComponentManagement::Component*>(component.get()), nullptr});
  component.release();
}

}  // namespace Statistics
