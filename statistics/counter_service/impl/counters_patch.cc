#include "statistics/counter_service/impl/counters_patch.h"

#include <string_view>
#include <utility>

#include "common/por/const_data_accessor.h"
#include "common/por/property_name.h"
#include "common/por/unit.h"
#include "statistics/counter_service/impl/counters_schema.h"

namespace Statistics {

namespace {

constexpr char kStateDeclaration[] = "StateDeclaration";
constexpr char kIncrementState[] = "IncrementState";
constexpr char kDecrementState[] = "DecrementState";
constexpr char kPackedDiff[] = "PackedDiff";
constexpr char kEmptyDiff[] = "EmptyDiff";

// The packed diff of `names`, with one entry made by `makeEntry()` per
// name, or the empty diff.
template <class MakeEntry>
Por::UnitPtr MakePatch(const CounterIdentifiers& names, Por::Construction::UnitFactory& factory,
                       MakeEntry makeEntry) {
  if (names.empty()) {
    Por::UnitPtr empty = factory.CreateNil();
    Por::Util::AddNilTrait(*empty, kEmptyDiff, factory);
    return empty;
  }
  Por::UnitPtr values = factory.CreateComposite();
  for (const std::string& name : names) {
    Por::Util::AddPropertyWithUnit(*values, Por::PropertyName(std::string_view(name)), makeEntry(), factory);
  }
  Por::UnitPtr root = factory.CreateComposite();
  Por::Util::AddPropertyWithUnit(*root, kValuesName, std::move(values), factory);
  Por::Util::AddNilTrait(*root, kPackedDiff, factory);
  return root;
}

}  // namespace

Por::UnitPtr MakeIncrementPatch(const CounterIdentifiers& names, int64_t delta, Por::Construction::UnitFactory& factory) {
  const bool up = delta > 0;
  const uint64_t amount = up ? static_cast<uint64_t>(delta) : 0 - static_cast<uint64_t>(delta);
  return MakePatch(names, factory, [&] {
    Por::UnitPtr entry = factory.CreateQWord(up ? amount : 0);
    Por::Util::AddTrait(*entry, up ? Por::PropertyName(kIncrementState) : Por::PropertyName(kDecrementState),
                        factory.CreateQWord(amount), factory);
    return entry;
  });
}

Por::UnitPtr MakeSetPatch(const CounterIdentifiers& names, uint64_t value, Por::Construction::UnitFactory& factory) {
  return MakePatch(names, factory, [&] {
    Por::UnitPtr entry = factory.CreateQWord(value);
    Por::Util::AddNilTrait(*entry, kStateDeclaration, factory);
    return entry;
  });
}

}  // namespace Statistics
