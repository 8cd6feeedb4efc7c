// Decodes arbitrary bytes as UTF-8 and checks the decoder's promises: it
// consumes up to the first zero byte or the end, never reads beyond, and the
// UTF-16 it yields (up to a zero unit, which an overlong form of U+0000
// gives) encodes and decodes again to itself. Well-formed input encodes back
// to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  Common::String decoded;
  size_t consumed = 0;
  const bool wellFormed = Common::Utf8ToUtf16(text, size, decoded, &consumed);

  const void* zero = std::memchr(data, 0, size);
  const size_t expectedConsumed = zero == nullptr ? size : static_cast<const uint8_t*>(zero) - data;
  if (consumed != expectedConsumed) std::abort();
  if (decoded.size() > consumed) std::abort();

  const size_t zeroUnit = decoded.find(u'\0');
  if (zeroUnit != Common::String::npos) {
    if (wellFormed) std::abort();  // only an overlong form can give a zero unit
    decoded.resize(zeroUnit);
  }
  std::string encoded;
  size_t unitsConsumed = 0;
  Common::Utf16ToUtf8(decoded.data(), decoded.size(), encoded, &unitsConsumed);
  if (unitsConsumed != decoded.size()) std::abort();
  if (wellFormed && encoded != std::string(text, consumed)) std::abort();
  if (Common::FromUtf8(encoded) != decoded) std::abort();
  return 0;
}
