#include "host/reference_host/cast_key_text.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "host/reference_host/readable_text.h"

namespace ReferenceHost {

std::string CastKeyText(const char* key) {
  const std::string shown = ReadableText(key == nullptr ? "" : key);
  if (key == nullptr) return shown;
  int status = 0;
  // __cxa_demangle returns a block of malloc; it demangles type names too.
  const std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(key, nullptr, nullptr, &status), &std::free);
  if (status != 0 || demangled == nullptr) return shown;
  std::string_view type = demangled.get();
  if (type.size() < 2 || type.back() != '*') return shown;
  type.remove_suffix(1);
  return ReadableText(type) + " (" + shown + ")";
}

}  // namespace ReferenceHost
