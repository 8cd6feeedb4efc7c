// Por::Detail::ThrowRefusal: how the in-memory holders refuse a call.
//
// Private to the holders' sources. A refusal is a Por::ModuleError with the
// given code, the localized text `messageId` (referenced from the loaded
// text bundle, no parameters) and the line tag of the refusing place.
#ifndef COMMON_POR_INTERNAL_HOLDER_REFUSAL_H_
#define COMMON_POR_INTERNAL_HOLDER_REFUSAL_H_

#include <cstdint>

#include "common/line_tag.h"

namespace Por::Detail {

// Value-tree error codes of the holders.
inline constexpr uint32_t kEmptyPartCode = 0x00FA000B;
inline constexpr uint32_t kIndexOutOfRangeCode = 0x00FA000F;
inline constexpr uint32_t kEmptySharedUnitCode = 0x00FA001F;

// Throws Por::ModuleError(code, localized messageId, tag).
[[noreturn]] void ThrowRefusal(uint32_t code, uint32_t messageId, const Common::LineTag& tag);

}  // namespace Por::Detail

#endif  // COMMON_POR_INTERNAL_HOLDER_REFUSAL_H_
