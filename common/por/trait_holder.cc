/*
 * Pairs a copied name with an owned unit, and refuses an empty unit at construction so that
 * GetUnit can dereference its pointer without a check.
 */
#include "common/por/trait_holder.h"

#include <utility>

#include "catalogue/message_ids.h"
#include "common/line_tag.h"
#include "common/por/internal/holder_refusal.h"
#include "common/por/unit.h"

namespace Por {
namespace {

constexpr char kFile[] = "common/por/trait_holder";
constexpr Common::LineTag kEmptyUnitTag = Common::MakeLineTag(kFile, "TraitHolder", 37);

}  // namespace

TraitHolder::TraitHolder(const PropertyName& name, UnitPtr unit)
    : name(name), unit(std::move(unit)) {
  // Plain `unit` here would name the parameter, already moved from, so the test must go through
  // the member.
  if (this->unit == nullptr) {
    Detail::ThrowRefusal(Detail::kEmptyPartCode, Catalogue::kTraitWithoutUnit, kEmptyUnitTag);
  }
}

TraitHolder::~TraitHolder() = default;

const PropertyName& TraitHolder::GetName() const { return name; }

const View::Unit& TraitHolder::GetUnit() const { return *unit; }

}  // namespace Por
