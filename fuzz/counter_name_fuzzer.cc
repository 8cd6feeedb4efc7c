// Checks the counter-name rules against the UTF-8 decoder on arbitrary
// bytes: a name is storable exactly when it is non-empty, holds no zero
// byte and decodes as well-formed; a storable name is shown as its UTF-16
// form; any other name is shown so that reading the escapes back ("\\" a
// backslash, "\xHH" a byte, anything else its UTF-8 form) gives the very
// bytes of the name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/utf.h"
#include "statistics/counter_service/impl/counter_name_rules.h"

namespace {

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The bytes a shown name stands for; aborts on a malformed escape.
std::string ReadBack(const Common::String& shown) {
  std::string bytes;
  for (size_t i = 0; i < shown.size();) {
    if (shown[i] != u'\\') {
      size_t end = i;
      while (end < shown.size() && shown[end] != u'\\') ++end;
      Common::Utf16ToUtf8(shown.data() + i, end - i, bytes);
      i = end;
      continue;
    }
    if (i + 1 < shown.size() && shown[i + 1] == u'\\') {
      bytes += '\\';
      i += 2;
      continue;
    }
    if (i + 3 >= shown.size()) std::abort();
    if (shown[i + 1] != u'x') std::abort();
    const int high = HexValue(shown[i + 2]);
    const int low = HexValue(shown[i + 3]);
    if (high < 0 || low < 0) std::abort();
    bytes += static_cast<char>(high * 16 + low);
    i += 4;
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  Common::String decoded;
  size_t consumed = 0;
  const bool wellFormed = Common::Utf8ToUtf16(name.data(), name.size(), decoded, &consumed);
  const bool storable = Statistics::IsStorableCounterName(name);
  if (storable != (size != 0 && consumed == size && wellFormed)) std::abort();

  Common::String shown;
  Statistics::AppendShownCounterName(name, shown);
  if (storable) {
    if (shown != decoded) std::abort();
  } else if (ReadBack(shown) != name) {
    std::abort();
  }
  return 0;
}
