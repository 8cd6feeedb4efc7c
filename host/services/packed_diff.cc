#include "host/services/packed_diff.h"

#include <atomic>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "common/line_tag.h"
#include "common/por/composite_value.h"
#include "common/por/item_processor.h"
#include "common/por/property.h"
#include "common/por/property_name.h"
#include "common/por/trait.h"
#include "common/por/traits.h"
#include "common/por/unit_visitor_adaptor.h"
#include "common/por/value.h"
#include "host/por/host_value_ref.h"
#include "host/services/owned_copy.h"
#include "host/services/registry_errors.h"
#include "host/services/trait_queries.h"

namespace HostServices {

namespace {

constexpr char kFile[] = "host/services/packed_diff";
constexpr Common::LineTag kMalformedTag = Common::MakeLineTag(kFile, "CheckPatch", 1);
constexpr Common::LineTag kMismatchTag = Common::MakeLineTag(kFile, "CheckPatch", 2);

constexpr char kStateDeclaration[] = "StateDeclaration";
constexpr char kIncrementState[] = "IncrementState";
constexpr char kDecrementState[] = "DecrementState";
constexpr char kPackedDiff[] = "PackedDiff";
constexpr char kEmptyDiff[] = "EmptyDiff";

using Counter = unsigned long long;

enum class State { kNone, kDeclaration, kIncrement, kDecrement };

// `delta` points into the entry's own trait, so it is valid only while the entry lives. It is null
// exactly when `count` is 0.
struct EntryState {
  State state = State::kNone;
  int count = 0;                           // state traits found
  int traits = 0;                          // traits of any name
  const Por::View::Unit* delta = nullptr;  // the unit of the last one
};

// Visits all traits without stopping early, because `count` has to reveal a second state trait and
// `traits` has to include unrelated ones. An entry with "IncrementState" and "Unit" gives count 1
// and traits 2. With several state traits the last one visited wins, so `state` means something
// only when `count` is at most 1.
EntryState ReadState(const Por::View::Unit& entry) {
  EntryState found;
  auto look = Por::MakeItemProcessor<const Por::View::Trait>([&](const Por::View::Trait& trait) {
    ++found.traits;
    const char* name = trait.GetName().GetText();
    State state = State::kNone;
    if (std::strcmp(name, kStateDeclaration) == 0) state = State::kDeclaration;
    if (std::strcmp(name, kIncrementState) == 0) state = State::kIncrement;
    if (std::strcmp(name, kDecrementState) == 0) state = State::kDecrement;
    // An unrelated trait is counted above but must not overwrite the state found by an earlier
    // trait.
    if (state == State::kNone) return;
    found.state = state;
    found.delta = &trait.GetUnit();
    ++found.count;
  });
  entry.GetTraits().ForEach(look);
  return found;
}

// The amount of an increment or decrement: an unsigned integer of any width.
bool ReadAmount(const Por::View::Unit& unit, Counter& amount) {
  // Narrower amounts widen to 64 bits, so a byte of 5 and a quadword of 5 have the same effect.
  // Signed integers and other kinds of value reach the default case, which leaves `amount` as the
  // caller set it.
  const PorHost::ValueRef value = PorHost::ResolveValue(unit);
  switch (value.index) {
    case Por::kByteIndex:
      amount = PorHost::Scalar<unsigned char>(value);
      return true;
    case Por::kWordIndex:
      amount = PorHost::Scalar<unsigned short>(value);
      return true;
    case Por::kDWordIndex:
      amount = PorHost::Scalar<unsigned int>(value);
      return true;
    case Por::kQWordIndex:
      amount = PorHost::Scalar<Counter>(value);
      return true;
    default:
      return false;
  }
}

// Null stands for a missing parent, a parent that is not a composite and a name that is not there.
// Accepting a null parent lets the check go on below a composite that is not stored yet.
const Por::View::Unit* FindChild(const Por::View::Unit* parent, const Por::PropertyName& name) {
  if (parent == nullptr) return nullptr;
  const auto* composite = Por::View::GetIf<Por::View::CompositeValue>(*parent);
  if (composite == nullptr) return nullptr;
  const Por::View::Unit* found = nullptr;
  auto take = Por::MakeItemProcessor<const Por::View::Property>(
      [&](const Por::View::Property& property) { found = &property.GetUnit(); });
  composite->Find(name, take);
  return found;
}

// The writable counterpart for the apply walk. The result points into `parent`, so it has to be
// looked up again once the property is set anew.
Por::Construction::Unit* FindChild(Por::Construction::CompositeValue& parent,
                                   const Por::PropertyName& name) {
  Por::Construction::Unit* found = nullptr;
  auto take = Por::MakeItemProcessor<Por::Construction::Property>(
      [&](Por::Construction::Property& property) { found = &property.GetUnit(); });
  parent.Find(name, take);
  return found;
}

// Where an entry sits in the patch: the names from the root down, linked
// on the stack while the check walks; written out only for an error.
struct EntryPath {
  const EntryPath* parent;
  const char* name;  // null at the root
};

constexpr EntryPath kRoot{nullptr, nullptr};

// Recurses to the root first, so names come out in order: root, "Values", "x" gives "/Values/x". A
// child of the root starts from an empty string, since the root's own "/" would otherwise be
// doubled.
std::string PathText(const EntryPath& path) {
  if (path.name == nullptr) return "/";
  std::string text = path.parent->name == nullptr ? std::string() : PathText(*path.parent);
  text.append("/");
  text.append(path.name);
  return text;
}

Common::Error Malformed(const EntryPath& path, const char* why) {
  std::string text = "The patch entry ";
  text.append(PathText(path)).append(" is malformed: ").append(why).append(".");
  return Common::Error(kMalformedPatchCode, text.c_str(), kMalformedTag);
}

Common::Error Mismatch(const EntryPath& path, const char* why) {
  std::string text = "The patch entry ";
  text.append(PathText(path)).append(" does not fit the stored object: ").append(why).append(".");
  return Common::Error(kPatchMismatchCode, text.c_str(), kMismatchTag);
}

// Only an unsigned 64-bit scalar counts. This is stricter than ReadAmount: a stored 32-bit integer
// is no counter, although a 32-bit amount is accepted.
bool IsCounter(const Por::View::Unit& unit) {
  return Por::View::GetIf<Por::View::ScalarValue<Counter>>(unit) != nullptr;
}

Common::Error CheckEntries(const Por::View::CompositeValue& patch, const Por::View::Unit* stored,
                           const EntryPath& path);

// Checks one entry of the patch against the stored unit it changes (null
// when there is none yet).
Common::Error CheckEntry(const Por::View::Unit& entry, const Por::View::Unit* stored,
                         const EntryPath& path) {
  const EntryState state = ReadState(entry);
  // Has to come before the switch, which would otherwise act on whichever state trait was visited
  // last.
  if (state.count > 1) return Malformed(path, "more than one state trait");
  Counter amount = 0;
  switch (state.state) {
    // The stored unit is replaced whatever its type, so there is nothing to compare it with.
    case State::kDeclaration:
      return Common::Success;
    case State::kIncrement:
    case State::kDecrement:
      if (!ReadAmount(*state.delta, amount))
        return Malformed(path, "the amount is not an unsigned integer");
      // A null `stored` passes, because applying creates the counter. ApplyEntry relies on this
      // test when it dereferences the cast of the stored unit.
      if (stored != nullptr && !IsCounter(*stored))
        return Mismatch(path, "the stored value is not a counter");
      return Common::Success;
    case State::kNone:
      break;
  }
  const auto* composite = Por::View::GetIf<Por::View::CompositeValue>(entry);
  if (composite == nullptr) return Malformed(path, "a value without a state trait");
  if (stored != nullptr && Por::View::GetIf<Por::View::CompositeValue>(*stored) == nullptr) {
    return Mismatch(path, "the stored value is not a composite");
  }
  return CheckEntries(*composite, stored, path);
}

Common::Error CheckEntries(const Por::View::CompositeValue& patch, const Por::View::Unit* stored,
                           const EntryPath& path) {
  Common::Error failure;
  auto check =
      Por::MakeItemProcessor<const Por::View::Property>([&](const Por::View::Property& property) {
        // The link lives on this stack frame and points to the caller's, which is enough because
        // CheckEntry returns before either goes away.
        const EntryPath inner{&path, property.GetName().GetText()};
        failure = CheckEntry(property.GetUnit(), FindChild(stored, property.GetName()), inner);
        // Returning true stops at the first failure; a later entry that succeeds would otherwise
        // overwrite `failure`.
        return failure.IsFailure();
      });
  patch.ForEach(check);
  return failure;
}

// Compares with the room left, since value + amount could wrap before it was tested. With value at
// max - 1 and amount 2, the room is 1, so the result is max.
Counter Increased(Counter value, Counter amount) {
  return amount > std::numeric_limits<Counter>::max() - value ? std::numeric_limits<Counter>::max()
                                                              : value + amount;
}

// The comparison comes first because unsigned subtraction would wrap: 3 less 4 gives 0, and 3 less
// 3 also gives 0 through the subtraction.
Counter Decreased(Counter value, Counter amount) { return amount > value ? 0 : value - amount; }

void SetProperty(Por::Construction::CompositeValue& parent, const Por::PropertyName& name,
                 Por::UnitPtr unit, Por::Construction::UnitFactory& factory) {
  // The name belongs to the patch, so the stored property gets an owned one that can outlive it.
  parent.Set(factory.CreateProperty(OwnedName(name), std::move(unit)));
}

void ApplyEntries(const Por::View::CompositeValue& patch, Por::Construction::CompositeValue& stored,
                  Por::Construction::UnitFactory& factory);

// Applies one checked entry named `name` to `parent`.
void ApplyEntry(const Por::View::Unit& entry, const Por::PropertyName& name,
                Por::Construction::CompositeValue& parent,
                Por::Construction::UnitFactory& factory) {
  Por::Construction::Unit* stored = FindChild(parent, name);
  const EntryState state = ReadState(entry);
  Counter amount = 0;
  // This also runs for a declaration, whose trait has a unit too, but the result is used only by
  // increments and decrements. For those the check has already found the amount readable.
  if (state.delta != nullptr) ReadAmount(*state.delta, amount);
  switch (state.state) {
    case State::kDeclaration: {
      // A bare counter declared over a bare stored counter: the copy would
      // equal the stored unit with the new value, so the value is set in
      // place.
      if (stored != nullptr && state.traits == 1 && IsCounter(entry) && IsCounter(*stored) &&
          !HasTraits(*stored)) {
        Por::Modification::GetIf<Por::Modification::ScalarValue<Counter>>(*stored)->Set(
            Por::View::GetIf<Por::View::ScalarValue<Counter>>(entry)->Get());
        return;
      }
      // Reached when nothing is stored, when either side is not a counter, or when either carries
      // further traits. The state trait is taken off the copy, since `entry` itself is read-only,
      // and before the copy is stored.
      Por::UnitPtr copy = CopyOwned(entry, factory);
      copy->GetTraits().Remove(kStateDeclaration);
      SetProperty(parent, name, std::move(copy), factory);
      return;
    }
    case State::kIncrement:
    case State::kDecrement: {
      const bool up = state.state == State::kIncrement;
      // A missing counter counts from 0, so an increment by 5 stores 5, while a decrement by any
      // amount still creates the counter, with value 0.
      if (stored == nullptr) {
        SetProperty(parent, name,
                    factory.CreateQWord(up ? Increased(0, amount) : Decreased(0, amount)), factory);
        return;
      }
      // Only the value changes, so traits on the stored counter survive, unlike with a declaration
      // that replaces the unit.
      auto& counter = *Por::Modification::GetIf<Por::Modification::ScalarValue<Counter>>(*stored);
      counter.Set(up ? Increased(counter.Get(), amount) : Decreased(counter.Get(), amount));
      return;
    }
    case State::kNone: {
      if (stored == nullptr) {
        SetProperty(parent, name, factory.CreateComposite(), factory);
        // SetProperty returns nothing, so the new composite is looked up to give the recursion a
        // target.
        stored = FindChild(parent, name);
      }
      ApplyEntries(*Por::View::GetIf<Por::View::CompositeValue>(entry),
                   *Por::Construction::GetIf<Por::Construction::CompositeValue>(*stored), factory);
      return;
    }
  }
}

void ApplyEntries(const Por::View::CompositeValue& patch, Por::Construction::CompositeValue& stored,
                  Por::Construction::UnitFactory& factory) {
  auto apply =
      Por::MakeItemProcessor<const Por::View::Property>([&](const Por::View::Property& property) {
        ApplyEntry(property.GetUnit(), property.GetName(), stored, factory);
      });
  patch.ForEach(apply);
}

// Whether every entry of `patch` changes a counter of `stored` that has a
// cell, in a way a cell can take (see ApplyPackedDiffToCells).
bool FitsCells(const Por::View::CompositeValue& patch, const Por::View::Unit& stored,
               const CounterCells& cells) {
  bool fits = true;
  auto check =
      Por::MakeItemProcessor<const Por::View::Property>([&](const Por::View::Property& property) {
        const Por::View::Unit& entry = property.GetUnit();
        const Por::View::Unit* target = FindChild(&stored, property.GetName());
        const EntryState state = ReadState(entry);
        Counter amount = 0;
        // A missing target would need a new unit, which cells cannot provide.
        if (target == nullptr || state.count > 1) {
          fits = false;
        } else if (state.state == State::kDeclaration) {
          const CounterCells::Cell* cell = cells.Find(*target);
          // Storing a number in a cell equals a declaration only if neither side has other traits
          // to add or drop; hence `bare` for the stored counter and a trait count of 1 for the
          // entry.
          fits = cell != nullptr && cell->bare && state.traits == 1 && IsCounter(entry);
        } else if (state.state != State::kNone) {
          // An increment keeps the counter's traits, so the cell need not be bare.
          fits = ReadAmount(*state.delta, amount) && cells.Find(*target) != nullptr;
        } else {
          const auto* composite = Por::View::GetIf<Por::View::CompositeValue>(entry);
          fits = composite != nullptr && FitsCells(*composite, *target, cells);
        }
        // Stops at the first entry that does not fit, so that a later one cannot set `fits` back
        // to true.
        return !fits;
      });
  patch.ForEach(check);
  return fits;
}

// Applies a patch that FitsCells, one atomic operation per counter.
void ApplyToCells(const Por::View::CompositeValue& patch, const Por::View::Unit& stored,
                  const CounterCells& cells) {
  auto apply =
      Por::MakeItemProcessor<const Por::View::Property>([&](const Por::View::Property& property) {
        const Por::View::Unit& entry = property.GetUnit();
        const Por::View::Unit& target = *FindChild(&stored, property.GetName());
        const EntryState state = ReadState(entry);
        if (state.state == State::kNone) {
          ApplyToCells(*Por::View::GetIf<Por::View::CompositeValue>(entry), target, cells);
          return;
        }
        // The lookups here and above are dereferenced untested because FitsCells found the same
        // target and cell. That holds only while the units and the cell index stay unchanged
        // between the two walks.
        std::atomic<Counter>& value = cells.Find(target)->value;
        if (state.state == State::kDeclaration) {
          value.store(Por::View::GetIf<Por::View::ScalarValue<Counter>>(entry)->Get(),
                      std::memory_order_relaxed);
          return;
        }
        Counter amount = 0;
        ReadAmount(*state.delta, amount);
        const bool up = state.state == State::kIncrement;
        // A plain atomic add would wrap at the limits, so the clamped result is computed and then
        // exchanged. When another writer got in first, or the weak exchange fails spuriously,
        // `current` is reloaded and the result is computed again from it. Relaxed order makes each
        // counter atomic by itself, so a reader may see one counter of a patch changed and another
        // not yet.
        Counter current = value.load(std::memory_order_relaxed);
        while (!value.compare_exchange_weak(
            current, up ? Increased(current, amount) : Decreased(current, amount),
            std::memory_order_relaxed)) {
        }
      });
  patch.ForEach(apply);
}

}  // namespace

bool ApplyPackedDiffToCells(const Por::View::Unit& stored, const Por::View::Unit& patch,
                            const CounterCells& cells) {
  const bool packed = HasTrait(patch, kPackedDiff);
  const bool empty = HasTrait(patch, kEmptyDiff);
  // Equal flags mean both markers or neither; ApplyPackedDiff reports that as an error, while here
  // it is only a refusal.
  if (packed == empty) return false;
  if (empty) return true;
  const auto* entries = Por::View::GetIf<Por::View::CompositeValue>(patch);
  if (entries == nullptr || Por::View::GetIf<Por::View::CompositeValue>(stored) == nullptr)
    return false;
  // The whole patch is tested before the first cell changes, so a refusal leaves no counter
  // half-way and the caller can hand the same patch to ApplyPackedDiff.
  if (!FitsCells(*entries, stored, cells)) return false;
  ApplyToCells(*entries, stored, cells);
  return true;
}

Common::Error ApplyPackedDiff(Por::Construction::Unit& stored, const Por::View::Unit& patch,
                              Por::Construction::UnitFactory& factory) {
  const bool packed = HasTrait(patch, kPackedDiff);
  const bool empty = HasTrait(patch, kEmptyDiff);
  if (packed == empty) {
    return Malformed(kRoot, packed ? "both \"PackedDiff\" and \"EmptyDiff\""
                                   : "neither \"PackedDiff\" nor \"EmptyDiff\"");
  }
  if (empty) return Common::Success;
  const auto* entries = Por::View::GetIf<Por::View::CompositeValue>(patch);
  if (entries == nullptr) return Malformed(kRoot, "a packed diff that is not a composite");
  auto* target = Por::Construction::GetIf<Por::Construction::CompositeValue>(stored);
  if (target == nullptr) return Mismatch(kRoot, "the stored object is not a composite");

  // This pass must finish before ApplyEntries starts: it keeps a refused patch from changing
  // anything, and ApplyEntries has no way to report an error.
  const Common::Error checked = CheckEntries(*entries, &stored, kRoot);
  if (checked.IsFailure()) return checked;
  ApplyEntries(*entries, *target, factory);
  return Common::Success;
}

}  // namespace HostServices
