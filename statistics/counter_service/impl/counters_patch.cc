#include "statistics/counter_service/impl/counters_patch.h"

#include <string_view>

#include "common/por/path_utils.h"
#include "common/por/property_name.h"
#include "common/por/state_diff_builder.h"
#include "common/por/unit.h"
#include "common/string.h"
#include "statistics/counter_service/impl/counters_schema.h"

namespace Statistics {

namespace {

// The diff of `names`, each recorded at Values/<name> by `record(diff,
// path)`. Names the path rules refuse (the empty name makes a path that
// ends in a full stop) throw the path error; nothing is half-built then.
template <class Record>
Por::UnitPtr MakePatch(const CounterIdentifiers& names, Por::Construction::UnitFactory& factory, Record record) {
  Por::Util::StateDiffBuilder diff(factory);
  const Common::String values = Por::Util::MakePathSegment(kValuesName);
  Common::String path;
  for (const std::string& name : names) {
    path = values;
    Por::Util::AppendPathSegment(path, Por::PropertyName(std::string_view(name)));
    record(diff, path);
  }
  return diff.TakeDiff();
}

}  // namespace

Por::UnitPtr MakeIncrementPatch(const CounterIdentifiers& names, int64_t delta, Por::Construction::UnitFactory& factory) {
  const bool up = delta > 0;
  const uint64_t amount = up ? static_cast<uint64_t>(delta) : 0 - static_cast<uint64_t>(delta);
  const Por::UnitPtr value = factory.CreateQWord(up ? amount : 0);
  const Por::UnitPtr change = factory.CreateQWord(amount);
  return MakePatch(names, factory, [&](Por::Util::StateDiffBuilder& diff, const Common::String& path) {
    if (up) {
      diff.AddIncrement(path, *value, *change);
    } else {
      diff.AddDecrement(path, *value, *change);
    }
  });
}

Por::UnitPtr MakeSetPatch(const CounterIdentifiers& names, uint64_t value, Por::Construction::UnitFactory& factory) {
  const Por::UnitPtr state = factory.CreateQWord(value);
  return MakePatch(names, factory, [&](Por::Util::StateDiffBuilder& diff, const Common::String& path) {
    diff.AddStateDeclaration(path, *state);
  });
}

}  // namespace Statistics
