// Common::InternString: the process-wide pool of narrow strings.
//
// Restored error nodes keep the texts of their line tags (file and function
// names) in this pool, so that the texts live as long as the library no
// matter which node or error freed first. Equal texts (compared as C strings)
// are kept once.
//
//   const char* file = Common::InternString("core/plugins/plugin_provider");
//   // file stays valid until the library is unloaded.
//
// Do not intern texts of unbounded variety: the pool never shrinks.
//
// Thread-safe: the pool has its own mutex, held only while a string is
// looked up or added (no callbacks are made under it).
#ifndef COMMON_STRING_POOL_H_
#define COMMON_STRING_POOL_H_

#include <string_view>

namespace Common {

// Returns the pooled, zero-terminated copy of `text` (up to its first zero
// byte, if any), adding it when the pool has no equal text. The result lives
// until the library is unloaded. Throws std::bad_alloc when memory runs out.
const char* InternString(std::string_view text);

}  // namespace Common

#endif  // COMMON_STRING_POOL_H_
