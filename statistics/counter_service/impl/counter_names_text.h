// The text that names a set of counters in error messages: each name in
// double quotes, in set order, joined with ", ".
//
//   MakeCounterNamesText({"b", "a"})  ->  u"\"a\", \"b\""
//   MakeCounterNamesText({})          ->  u""
//
// Each name is shown as counter_name_rules.h shows it: converted from UTF-8,
// and, in a name the counters object cannot hold, the bytes outside
// well-formed sequences as "\xHH".
#ifndef STATISTICS_COUNTER_SERVICE_IMPL_COUNTER_NAMES_TEXT_H_
#define STATISTICS_COUNTER_SERVICE_IMPL_COUNTER_NAMES_TEXT_H_

#include "common/string.h"
#include "statistics/counter_service/counter_service.h"

namespace Statistics {

// Returns the names list text of `names`. May throw std::bad_alloc.
Common::String MakeCounterNamesText(const CounterIdentifiers& names);

}  // namespace Statistics

#endif  // STATISTICS_COUNTER_SERVICE_IMPL_COUNTER_NAMES_TEXT_H_
