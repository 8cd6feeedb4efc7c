#include "common/por/internal/holder_refusal.h"

#include "common/localized_error.h"
#include "common/por/module_error.h"

namespace Por::Detail {

void ThrowRefusal(uint32_t code, uint32_t messageId, const Common::LineTag& tag) {
  throw ModuleError(Common::MakeLocalizedError(code, messageId, tag));
}

}  // namespace Por::Detail
