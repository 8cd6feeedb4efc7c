// Which counter names the counters object can hold as they are given.
//
// A counter is stored under its name byte for byte, so a name must be one
// the value tree keeps unchanged: non-empty, well-formed UTF-8 (shortest
// forms only, no encoded surrogates, nothing above U+10FFFF) and without a
// zero byte. Any other name would be cut short, folded into U+FFFD or
// folded into the same stored name as another one.
//
//   IsStorableCounterName("jobs.started")   -> true
//   IsStorableCounterName("a\xC3\xA4")      -> true
//   IsStorableCounterName("")               -> false
//   IsStorableCounterName("\xC0\x80")       -> false  (overlong zero)
//
// AppendShownCounterName gives the text a message shows for a name: a
// storable name as it is; in any other name every byte that is not part of
// a well-formed sequence (the zero byte included) as "\xHH" and the
// backslash as "\\", so that what was refused can be read back.
//
// Thread safety: pure functions of their arguments.
#ifndef STATISTICS_COUNTER_SERVICE_IMPL_COUNTER_NAME_RULES_H_
#define STATISTICS_COUNTER_SERVICE_IMPL_COUNTER_NAME_RULES_H_

#include <string_view>

#include "common/string.h"

namespace Statistics {

bool IsStorableCounterName(std::string_view name) noexcept;

// Appends the shown form of `name` to `text`. May throw std::bad_alloc.
void AppendShownCounterName(std::string_view name, Common::String& text);

}  // namespace Statistics

#endif  // STATISTICS_COUNTER_SERVICE_IMPL_COUNTER_NAME_RULES_H_
