/*
 * Joins the shown forms of the names into one quoted, comma-separated text in the set's order, so
 * that a and b give "a", "b" and an empty set gives an empty text.
 */
#include "statistics/counter_service/impl/counter_names_text.h"

#include <vector>

#include "common/text_format.h"
#include "statistics/counter_service/impl/counter_name_rules.h"

namespace Statistics {

namespace {

constexpr char16_t kQuote[] = u"\"";
constexpr char16_t kSeparator[] = u", ";
// {0} the name, {1} the quote.
constexpr char16_t kFirstTemplate[] = u"{1}{0}{1}";
// {0} the separator, {1} the name, {2} the quote.
constexpr char16_t kFurtherTemplate[] = u"{0}{2}{1}{2}";

}  // namespace

Common::String MakeCounterNamesText(const CounterIdentifiers& names) {
  Common::String text;
  bool first = true;
  for (const std::string& name : names) {
    // Has to start empty for each name, because AppendShownCounterName adds to what is already
    // there.
    Common::String wideName;
    AppendShownCounterName(name, wideName);
    if (first) {
      text += Common::SubstituteArguments(kFirstTemplate, {wideName, kQuote});
      first = false;
    } else {
      text += Common::SubstituteArguments(kFurtherTemplate, {kSeparator, wideName, kQuote});
    }
  }
  return text;
}

}  // namespace Statistics
