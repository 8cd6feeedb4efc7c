#include "statistics/counter_service/impl/counters_patch.h"

#include <string_view>
#include <utility>

#include "common/por/const_data_accessor.h"
#include "common/por/path_utils.h"
#include "common/por/property_name.h"
#include "common/por/state_diff_builder.h"
#include "common/por/unit.h"
#include "common/string.h"
#include "statistics/counter_service/impl/counters_schema.h"

namespace Statistics {

namespace {

// Literal names: the patch refers to them without copying.
const Por::PropertyName kValues(kValuesName);
const Por::PropertyName kStateDeclaration("StateDeclaration");
const Por::PropertyName kIncrementState("IncrementState");
const Por::PropertyName kDecrementState("DecrementState");
const Por::PropertyName kPackedDiff("PackedDiff");

// A name the patch can hold as it stands: non-empty ASCII without NUL. The
// path rules take such a name unchanged (escaping "." and "^" only in the
// path text), so an entry built straight under its name is the one the diff
// builder would place at Values/<name>.
bool IsPlainName(const std::string& name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (c == '\0' || static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool AreAllPlain(const CounterIdentifiers& names) {
  for (const std::string& name : names) {
    if (!IsPlainName(name)) return false;
  }
  return true;
}

// The patch recorded with the diff builder at Values/<name> for each name:
// the route of names that are not plain. The path rules refuse the empty
// name (its path ends in a full stop) with the path error; nothing is
// half-built then. `record(diff, path, factory)` records one entry.
template <class Record>
Por::UnitPtr RecordPatch(const CounterIdentifiers& names, Por::Construction::UnitFactory& factory, Record record) {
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

// The same patch built straight: the root composite, its "Values"
// composite and one entry per name, each made once by `factory` and moved
// into its parent, then the "PackedDiff" marker. `entry()` makes one
// entry unit with its state trait. Every name must be plain.
template <class Entry>
Por::UnitPtr BuildPatch(const CounterIdentifiers& names, Por::Construction::UnitFactory& factory, Entry entry) {
  Por::UnitPtr values = factory.CreateComposite();
  for (const std::string& name : names) {
    Por::Util::AddPropertyWithUnit(*values, Por::PropertyName(std::string_view(name)), entry(), factory);
  }
  Por::UnitPtr root = factory.CreateComposite();
  Por::Util::AddPropertyWithUnit(*root, kValues, std::move(values), factory);
  Por::Util::AddNilTrait(*root, kPackedDiff, factory);
  return root;
}

}  // namespace

Por::UnitPtr MakeIncrementPatch(const CounterIdentifiers& names, int64_t delta, Por::Construction::UnitFactory& factory) {
  if (names.empty()) return Por::Util::MakeEmptyDiff(factory);
  const bool up = delta > 0;
  const uint64_t amount = up ? static_cast<uint64_t>(delta) : 0 - static_cast<uint64_t>(delta);
  const uint64_t state = up ? amount : 0;
  const Por::PropertyName& trait = up ? kIncrementState : kDecrementState;
  if (AreAllPlain(names)) {
    return BuildPatch(names, factory, [&] {
      Por::UnitPtr entry = factory.CreateQWord(state);
      Por::Util::AddTrait(*entry, trait, factory.CreateQWord(amount), factory);
      return entry;
    });
  }
  const Por::UnitPtr value = factory.CreateQWord(state);
  const Por::UnitPtr change = factory.CreateQWord(amount);
  return RecordPatch(names, factory, [&](Por::Util::StateDiffBuilder& diff, const Common::String& path) {
    if (up) {
      diff.AddIncrement(path, *value, *change);
    } else {
      diff.AddDecrement(path, *value, *change);
    }
  });
}

Por::UnitPtr MakeSetPatch(const CounterIdentifiers& names, uint64_t value, Por::Construction::UnitFactory& factory) {
  if (names.empty()) return Por::Util::MakeEmptyDiff(factory);
  if (AreAllPlain(names)) {
    return BuildPatch(names, factory, [&] {
      Por::UnitPtr entry = factory.CreateQWord(value);
      Por::Util::AddNilTrait(*entry, kStateDeclaration, factory);
      return entry;
    });
  }
  const Por::UnitPtr state = factory.CreateQWord(value);
  return RecordPatch(names, factory, [&](Por::Util::StateDiffBuilder& diff, const Common::String& path) {
    diff.AddStateDeclaration(path, *state);
  });
}

}  // namespace Statistics
