#include "common/por/property_holder.h"

#include <utility>

#include "catalogue/message_ids.h"
#include "common/line_tag.h"
#include "common/por/internal/holder_refusal.h"
#include "common/por/unit.h"

namespace Por {
namespace {

constexpr char kFile[] = "common/por/property_holder";
constexpr Common::LineTag kEmptyUnitTag = Common::MakeLineTag(kFile, "PropertyHolder", 36);

}  // namespace

PropertyHolder::PropertyHolder(const PropertyName& name, UnitPtr unit)
    : name(name), unit(std::move(unit)) {
  // Tests the member: the parameter of the same name has already been moved from.
  if (this->unit == nullptr) {
    Detail::ThrowRefusal(Detail::kEmptyPartCode, Catalogue::kPropertyWithoutUnit, kEmptyUnitTag);
  }
}

PropertyHolder::~PropertyHolder() = default;

const PropertyName& PropertyHolder::GetName() const { return name; }

const View::Unit& PropertyHolder::GetUnit() const { return *unit; }

Construction::Unit& PropertyHolder::GetUnit() { return *unit; }

}  // namespace Por
