/*
 * Returns the first broken rule as static text, walking the name one UTF-8 sequence at a time.
 */
#include "host/reference_host/name_refusal.h"

#include <cstdint>

#include "host/reference_host/readable_text.h"

namespace ReferenceHost {

std::string_view WhyRefused(std::string_view name) {
  if (name.empty()) return "it is empty";
  if (name.find('\0') != std::string_view::npos) return "it holds a zero byte";
  for (size_t at = 0; at < name.size();) {
    uint32_t codePoint = 0;
    const size_t length = Utf8SequenceLength(name, at, codePoint);
    // Returning here also keeps the loop finite, since a zero length would never advance `at`.
    if (length == 0) return "it is not well-formed UTF-8";
    at += length;
  }
  return {};
}

}  // namespace ReferenceHost
