/*
 * Builds the key for counters objects and reads counters back out of such an object. Both readers
 * take the same path: the object as a composite, its "Values" property, that property's composite,
 * then the unsigned 64-bit scalars inside. The processors write into locals captured by reference,
 * so a step whose type does not fit simply leaves the result empty.
 */
#include "host/services/counter_values.h"

#include "common/por/composite_value.h"
#include "common/por/item_processor.h"
#include "common/por/property.h"
#include "common/por/traits.h"
#include "common/por/unit_visitor_adaptor.h"
#include "common/por/value.h"

namespace HostServices {

Por::UnitPtr MakeCountersKey(const Common::Guid& machine, Por::Construction::UnitFactory& factory) {
  Por::UnitPtr key = factory.CreateGuid(machine);
  key->GetTraits().Add(factory.CreateTrait("PrimaryKey", factory.CreateNil()));
  key->GetTraits().Add(factory.CreateTrait("Statistics::Counters", factory.CreateNil()));
  return key;
}

std::map<std::string, uint64_t> ReadCounterValues(const Por::View::Unit& object, size_t* others) {
  std::map<std::string, uint64_t> counters;
  // Set before the first early return, so the caller gets 0 even when the object is no composite.
  if (others != nullptr) *others = 0;
  const auto* composite = Por::View::GetIf<Por::View::CompositeValue>(object);
  if (composite == nullptr) return counters;
  auto read =
      Por::MakeItemProcessor<const Por::View::Property>([&](const Por::View::Property& values) {
        const auto* entries = Por::View::GetIf<Por::View::CompositeValue>(values.GetUnit());
        // A "Values" that is no composite yields no counters, and it is not counted in `*others`
        // either.
        if (entries == nullptr) return;
        auto take = Por::MakeItemProcessor<const Por::View::Property>(
            [&](const Por::View::Property& entry) {
              const auto* counter =
                  Por::View::GetIf<Por::View::ScalarValue<unsigned long long>>(entry.GetUnit());
              if (counter != nullptr) {
                // emplace keeps the first value if a name should come up twice.
                counters.emplace(entry.GetName().GetText(), counter->Get());
              } else if (others != nullptr) {
                ++*others;
              }
            });
        entries->ForEach(take);
      });
  composite->Find("Values", read);
  return counters;
}

std::optional<uint64_t> ReadCounter(const Por::View::Unit& object, const Por::PropertyName& name) {
  std::optional<uint64_t> value;
  const auto* composite = Por::View::GetIf<Por::View::CompositeValue>(object);
  if (composite == nullptr) return value;
  auto inValues =
      Por::MakeItemProcessor<const Por::View::Property>([&](const Por::View::Property& values) {
        const auto* entries = Por::View::GetIf<Por::View::CompositeValue>(values.GetUnit());
        if (entries == nullptr) return;
        auto take = Por::MakeItemProcessor<const Por::View::Property>(
            [&](const Por::View::Property& entry) {
              const auto* counter =
                  Por::View::GetIf<Por::View::ScalarValue<unsigned long long>>(entry.GetUnit());
              // A property of another type leaves the result empty, just like a missing one, while
              // a counter that stands at 0 comes back as a present 0.
              if (counter != nullptr) value = counter->Get();
            });
        entries->Find(name, take);
      });
  composite->Find("Values", inValues);
  return value;
}

}  // namespace HostServices
