/*
 * Builds the diffs that add to counters or set them, and reads the counter names back out of such
 * a diff. Both builders return the empty diff for no names, check the names before any entry is
 * made, and then share BuildPatch, passing it a lambda that makes one entry. The reader relies on
 * the same layout, a root composite holding a composite of entries, and ignores what the entries
 * contain.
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
// The line in the tag is a fixed number that callers can see in the error, so it does not follow
// the code when lines move.
constexpr Common::LineTag kCheckNamesTag = Common::MakeLineTag(kFile, "CheckNames", 40);

// Throws the refusal of the first name of `names` the counters object
// cannot hold as given.
void CheckNames(const CounterIdentifiers& names) {
  for (const std::string& name : names) {
    if (IsStorableCounterName(name)) continue;
    // The raw name may hold bytes that are not text, so the message gets an escaped form: the
    // three bytes a, zero, b are shown as a\x00b.
    Common::String shown;
    AppendShownCounterName(name, shown);
    throw Common::MakeLocalizedError(kCounterNameRefusedCode, Catalogue::kCounterNameRefused,
                                     {std::move(shown)}, kCheckNamesTag);
  }
}

// The patch: the root composite, its "Values"
// composite and one entry per name, each made once by `factory` and moved
// into its parent, then the "PackedDiff" marker. `entry()` makes one
// entry unit with its state trait. Every name is taken as it is.
template <class Entry>
Por::UnitPtr BuildPatch(const CounterIdentifiers& names, Por::Construction::UnitFactory& factory,
                        Entry entry) {
  Por::UnitPtr values = factory.CreateComposite();
  for (const std::string& name : names) {
    // The lambda runs once per name because a unit has a single owner: one entry could not be
    // moved into two properties.
    Por::Util::AddPropertyWithUnit(*values, Por::PropertyName(std::string_view(name)), entry(),
                                   factory);
  }
  Por::UnitPtr root = factory.CreateComposite();
  Por::Util::AddPropertyWithUnit(*root, kValues, std::move(values), factory);
  Por::Util::AddNilTrait(*root, kPackedDiff, factory);
  return root;
}

}  // namespace

Por::UnitPtr MakeIncrementPatch(const CounterIdentifiers& names, int64_t delta,
                                Por::Construction::UnitFactory& factory) {
  if (names.empty()) return Por::Util::MakeEmptyDiff(factory);
  CheckNames(names);
  const bool up = delta > 0;
  // Negating after the cast keeps the arithmetic unsigned, where wrapping is defined. For -5 the
  // cast gives 2^64 - 5 and the subtraction gives 5; for the smallest int64_t it gives 2^63, which
  // a signed negation could not represent.
  const uint64_t amount = up ? static_cast<uint64_t>(delta) : 0 - static_cast<uint64_t>(delta);
  const uint64_t state = up ? amount : 0;
  const Por::PropertyName& trait = up ? kIncrementState : kDecrementState;
  // The captures by reference hold because BuildPatch makes all its calls to the lambda before it
  // returns.
  return BuildPatch(names, factory, [&] {
    Por::UnitPtr entry = factory.CreateQWord(state);
    Por::Util::AddTrait(*entry, trait, factory.CreateQWord(amount), factory);
    return entry;
  });
}

// Any 64-bit value is accepted, 0 included. The entry carries the value itself and a nil marker,
// with no separate amount as an increment has.
Por::UnitPtr MakeSetPatch(const CounterIdentifiers& names, uint64_t value,
                          Por::Construction::UnitFactory& factory) {
  if (names.empty()) return Por::Util::MakeEmptyDiff(factory);
  CheckNames(names);
  return BuildPatch(names, factory, [&] {
    Por::UnitPtr entry = factory.CreateQWord(value);
    Por::Util::AddNilTrait(*entry, kStateDeclaration, factory);
    return entry;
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
        // The name is read as zero-terminated text. That gives back the whole name because
        // CheckNames has refused names containing a zero byte.
        auto take = Por::MakeItemProcessor<const Por::View::Property>(
            [&](const Por::View::Property& entry) { names.emplace(entry.GetName().GetText()); });
        entries->ForEach(take);
      });
  root->Find(kValues, inValues);
  return names;
}

}  // namespace Statistics
