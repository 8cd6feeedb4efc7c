// The refusals of the host's own value-tree units.
//
// The host's units refuse misuse the way every unit implementation does: by
// throwing Por::ModuleError, 0xFA000B for an empty owned part and 0xFA000F
// for an array index out of range. The errors are made with the host's own
// error nodes (libpor.so binds Common::Error's node functions to its own
// definitions), carry a short narrow message and a line tag of this library.
#ifndef HOST_POR_HOST_REFUSALS_H_
#define HOST_POR_HOST_REFUSALS_H_

#include <cstddef>
#include <cstdint>

namespace PorHost {

inline constexpr uint32_t kEmptyPartCode = 0xFA000B;
inline constexpr uint32_t kIndexOutOfRangeCode = 0xFA000F;

// Throws Por::ModuleError 0xFA000B naming `function`, the operation that
// was handed an empty unit, property or trait. `function` must be static.
[[noreturn]] void ThrowEmptyPart(const char* function);

// Throws Por::ModuleError 0xFA000F when `index` >= `limit`; otherwise does
// nothing.
void CheckIndex(size_t index, size_t limit);

}  // namespace PorHost

#endif  // HOST_POR_HOST_REFUSALS_H_
