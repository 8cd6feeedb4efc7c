/*
 * Replays finished unit trees into a builder and makes the handles that start one. Both replay
 * methods drive a walker that turns each visited node into a building call.
 */
#include "common/por/unit_builder.h"

#include <memory>
#include <utility>

#include "common/por/unit_accumulator.h"
#include "common/por/unit_constructing_walker.h"
#include "common/por/walk_hierarchy.h"

namespace Por::Util {

const UnitBuilderRef& UnitBuilderRef::PutUnitContents(const View::Unit& unit) const {
  // The walker's copy of the handle shares this builder, so its calls land in the current level.
  UnitConstructingWalker walker(*this);
  WalkValueFirstGuide guide;
  GuideUnit(unit, guide, walker);
  return *this;
}

const UnitBuilderRef& UnitBuilderRef::PutUnit(const View::Unit& unit) const {
  UnitConstructingWalker walker(*this);
  WalkValueFirstGuide guide;
  WalkHierarchy(unit, guide, walker);
  return *this;
}

UnitPtr UnitBuilderRef::TakeResult() const { return builder_->TakeResult(); }

UnitBuilderRef MakeUnitBuilder(Construction::UnitFactory& factory) {
  // The accumulator and the handle both refer to `factory`, which must outlive them.
  return UnitBuilderRef(std::make_shared<UnitAccumulator>(factory), factory);
}

UnitBuilderRef MakeUnitBuilder(UnitPtr root, Construction::UnitFactory& factory) {
  return UnitBuilderRef(std::make_shared<UnitAccumulator>(std::move(root), factory), factory);
}

}  // namespace Por::Util
