/*
 * Builds the unit trees that tell the registry how counters change, and reads the names back out
 * of such a tree. The two makers that take a name set return the empty diff for no names, check
 * the names, then hand BuildPatch two small functions, one giving an item's name and one making
 * its entry. The maker that takes entries goes the same way without the check, which its caller
 * must have made. BuildPatch alone fixes the outer shape, and ReadPatchNames walks that same
 * shape, so the two must change together.
 */
#include "statistics/counter_service/impl/counters_patch.h"

#include <string>
#include <string_view>
#include <utility>

#include "catalogue/message_ids.h"
#include "common/line_tag.h"
#include "common/localized_error.h"
#include "common/por/composite_value.h"
#include "common/por/const_data_accessor.h"
#include "common/por/item_processor.h"
#include "common/por/property.h"
#include "common/por/property_name.h"
#include "common/por/state_diff_builder.h"
#include "common/por/unit.h"
#include "common/por/unit_visitor_adaptor.h"
#include "common/string.h"
#include "statistics/counter_service/impl/counter_name_rules.h"
#include "statistics/counter_service/impl/counters_schema.h"

namespace Statistics {

namespace {

// Literal names: the patch refers to them without copying.
const Por::PropertyName kValues(kValuesName);
const Por::PropertyName kStateDeclaration("StateDeclaration");
const Por::PropertyName kIncrementState("IncrementState");
const Por::PropertyName kDecrementState("DecrementState");
const Por::PropertyName kPackedDiff("PackedDiff");

constexpr char kFile[] = "statistics/counter_service/impl/counters_patch";
constexpr Common::LineTag kCheckNamesTag = Common::MakeLineTag(kFile, "CheckNames", 40);

}  // namespace

// Walks the names in set order and throws at the first one that cannot be stored, so with two bad
// names only the earlier is reported. Returning normally means all names passed.
void CheckCounterNames(const CounterIdentifiers& names) {
  for (const std::string& name : names) {
    if (IsStorableCounterName(name)) continue;
    Common::String shown;
    AppendShownCounterName(name, shown);
    throw Common::MakeLocalizedError(kCounterNameRefusedCode, Catalogue::kCounterNameRefused,
                                     {std::move(shown)}, kCheckNamesTag);
  }
}

namespace {

// An entry that adds `amount` (up) or takes it away.
Por::UnitPtr MakeDeltaEntry(bool up, uint64_t amount, Por::Construction::UnitFactory& factory) {
  // Going up, the unit and its trait both hold the amount; going down, the unit holds 0 and only
  // the trait tells how much: taking 3 gives 0 with DecrementState = 3.
  Por::UnitPtr entry = factory.CreateQWord(up ? amount : 0);
  Por::Util::AddTrait(*entry, up ? kIncrementState : kDecrementState, factory.CreateQWord(amount),
                      factory);
  return entry;
}

Por::UnitPtr MakeSetEntry(uint64_t value, Por::Construction::UnitFactory& factory) {
  Por::UnitPtr entry = factory.CreateQWord(value);
  Por::Util::AddNilTrait(*entry, kStateDeclaration, factory);
  return entry;
}

// The patch: the root composite, its "Values"
// composite and one entry per name, each made once by `factory` and moved
// into its parent, then the "PackedDiff" marker. `entry(item)` makes the
// entry unit of one item with its state trait, `name(item)` gives its name.
// Every name is taken as it is.
template <class Items, class Name, class Entry>
Por::UnitPtr BuildPatch(const Items& items, Por::Construction::UnitFactory& factory, Name name,
                        Entry entry) {
  Por::UnitPtr values = factory.CreateComposite();
  for (const auto& item : items) {
    Por::Util::AddPropertyWithUnit(*values, Por::PropertyName(std::string_view(name(item))),
                                   entry(item), factory);
  }
  Por::UnitPtr root = factory.CreateComposite();
  Por::Util::AddPropertyWithUnit(*root, kValues, std::move(values), factory);
  // The marker is a trait of the root, not an entry under Values, so ReadPatchNames does not take
  // it for a counter name.
  Por::Util::AddNilTrait(*root, kPackedDiff, factory);
  return root;
}

}  // namespace

Por::UnitPtr MakeIncrementPatch(const CounterIdentifiers& names, int64_t delta,
                                Por::Construction::UnitFactory& factory) {
  if (names.empty()) return Por::Util::MakeEmptyDiff(factory);
  CheckCounterNames(names);
  const bool up = delta > 0;
  // Negated as unsigned, where wrapping is defined: -5 becomes 2^64 - 5 and then 5, and the
  // smallest int64_t gives 2^63, which a signed negation could not hold.
  const uint64_t amount = up ? static_cast<uint64_t>(delta) : 0 - static_cast<uint64_t>(delta);
  // The lambda names its reference return type because a deduced one would be std::string, a copy
  // of each name.
  return BuildPatch(
      names, factory, [](const std::string& name) -> const std::string& { return name; },
      [&](const std::string&) { return MakeDeltaEntry(up, amount, factory); });
}

Por::UnitPtr MakeSetPatch(const CounterIdentifiers& names, uint64_t value,
                          Por::Construction::UnitFactory& factory) {
  if (names.empty()) return Por::Util::MakeEmptyDiff(factory);
  CheckCounterNames(names);
  return BuildPatch(
      names, factory, [](const std::string& name) -> const std::string& { return name; },
      [&](const std::string&) { return MakeSetEntry(value, factory); });
}

Por::UnitPtr MakeEntriesPatch(std::span<const CounterEntry> entries,
                              Por::Construction::UnitFactory& factory) {
  if (entries.empty()) return Por::Util::MakeEmptyDiff(factory);
  return BuildPatch(
      entries, factory, [](const CounterEntry& entry) { return entry.name; },
      [&](const CounterEntry& entry) {
        return entry.kind == CounterEntryKind::kSet
                   ? MakeSetEntry(entry.amount, factory)
                   : MakeDeltaEntry(entry.kind == CounterEntryKind::kIncrement, entry.amount,
                                    factory);
      });
}

CounterIdentifiers ReadPatchNames(const Por::View::Unit& patch) {
  CounterIdentifiers names;
  const auto* root = Por::View::GetIf<Por::View::CompositeValue>(patch);
  if (root == nullptr) return names;  // the empty diff
  auto inValues =
      Por::MakeItemProcessor<const Por::View::Property>([&](const Por::View::Property& values) {
        const auto* entries = Por::View::GetIf<Por::View::CompositeValue>(values.GetUnit());
        if (entries == nullptr) return;
        // emplace builds a string of its own from the entry's text, so the result does not depend
        // on the patch staying alive.
        auto take = Por::MakeItemProcessor<const Por::View::Property>(
            [&](const Por::View::Property& entry) { names.emplace(entry.GetName().GetText()); });
        entries->ForEach(take);
      });
  // This call fills names through the processors above, which hold it by reference; a root without
  // Values leaves it empty.
  root->Find(kValues, inValues);
  return names;
}

}  // namespace Statistics
