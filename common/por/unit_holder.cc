/*
 * Checks the shared pointer once, during construction, so the accessors can dereference the cached
 * plain pointer without a test.
 */
#include "common/por/unit_holder.h"

#include <utility>

#include "common/error.h"
#include "common/line_tag.h"
#include "common/por/internal/holder_refusal.h"

namespace Por::View {
namespace {

constexpr char kFile[] = "common/por/unit_holder";
constexpr Common::LineTag kValidateTag = Common::MakeLineTag(kFile, "Validate", 103);

}  // namespace

// `unit` is declared before `view`, so it is initialised first; without `this->`, Validate would
// get the moved-from, now null parameter and throw.
SafeUnitHolder::SafeUnitHolder(std::shared_ptr<const Unit> unit)
    : unit(std::move(unit)), view(Validate(this->unit)) {}

const Unit* SafeUnitHolder::Validate(const std::shared_ptr<const Unit>& unit) {
  // A plain Common::Error without a message, unlike the holders' refusals.
  if (unit == nullptr) throw Common::Error(Detail::kEmptySharedUnitCode, kValidateTag);
  return unit.get();
}

}  // namespace Por::View
