/*
 * Builds one tree of marked values by laying a trait over each value and placing the result at its
 * path below a root. The Add methods differ only in the trait they attach and all go through
 * Place, which creates the root on the first record. TakeDiff adds the closing trait and moves the
 * root out, so a null root means that there are no records, both before the first one and after a
 * take.
 */
#include "common/por/state_diff_builder.h"

#include <utility>

#include "common/por/const_data_accessor.h"
#include "common/por/path_utils.h"
#include "common/por/property_name.h"
#include "common/por/trait_expansion.h"
#include "common/por/unit.h"
#include "common/por/unit_factory.h"

namespace Por::Util {
namespace {

// Literal names: the diff's traits refer to them without copying.
const PropertyName kStateDeclaration("StateDeclaration");
const PropertyName kIncrementState("IncrementState");
const PropertyName kDecrementState("DecrementState");
const PropertyName kPackedDiff("PackedDiff");
const PropertyName kEmptyDiff("EmptyDiff");

}  // namespace

StateDiffBuilder::StateDiffBuilder(Construction::UnitFactory& factory) : factory_(factory) {}

StateDiffBuilder::~StateDiffBuilder() = default;

void StateDiffBuilder::Place(std::u16string_view path, const View::Unit& marked) {
  const bool first = root_ == nullptr;
  if (first) root_ = factory_.CreateComposite();
  // A failed placement hands the root back unchanged; a root made for this
  // record alone is dropped again, so the diff stays empty.
  struct DropNewRoot {
    UnitPtr& root;
    bool first;
    bool placed = false;
    ~DropNewRoot() {
      if (first && !placed) root.reset();
    }
  } guard{root_, first};
  root_ = PutUnitInLocation(std::move(root_), marked, path, factory_);
  // Reached only when the placement did not throw. Otherwise the guard's destructor sees placed as
  // false and drops a root created in this call, but leaves an older one alone.
  guard.placed = true;
}

void StateDiffBuilder::AddStateDeclaration(std::u16string_view path, const View::Unit& value) {
  const View::AddNilTraitUnit marked(value, kStateDeclaration);
  Place(path, marked);
}

void StateDiffBuilder::AddIncrement(std::u16string_view path, const View::Unit& value,
                                    const View::Unit& delta) {
  const View::WeakTrait increment(kIncrementState, delta);
  const View::UnitWithExtraTrait marked(value, increment);
  Place(path, marked);
}

void StateDiffBuilder::AddDecrement(std::u16string_view path, const View::Unit& value,
                                    const View::Unit& delta) {
  const View::WeakTrait decrement(kDecrementState, delta);
  const View::UnitWithExtraTrait marked(value, decrement);
  Place(path, marked);
}

UnitPtr StateDiffBuilder::TakeDiff() {
  if (root_ == nullptr) return MakeEmptyDiff(factory_);
  // The trait is added while the builder still holds the root, so the records stay here if this
  // throws.
  AddNilTrait(*root_, kPackedDiff, factory_);
  return std::move(root_);
}

UnitPtr MakeEmptyDiff(Construction::UnitFactory& factory) {
  UnitPtr diff = factory.CreateNil();
  AddNilTrait(*diff, kEmptyDiff, factory);
  return diff;
}

}  // namespace Por::Util
