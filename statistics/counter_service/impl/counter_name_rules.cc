/*
 * Walks a counter name one UTF-8 sequence at a time. WellFormedLength judges what starts at a
 * position, and both the check and the shown form advance by its result, so they agree on which
 * bytes are malformed.
 */
#include "statistics/counter_service/impl/counter_name_rules.h"

#include <cstddef>
#include <cstdint>

#include "common/utf.h"

namespace Statistics {

namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed, non-zero UTF-8 sequence at `name[at]`, or
// 0 when there is none. The second byte's range excludes overlong forms
// (after 0xE0 and 0xF0), surrogates (after 0xED) and values past U+10FFFF
// (after 0xF4).
size_t WellFormedLength(std::string_view name, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(name[at + i]); };
  const unsigned char lead = byte(0);
  if (lead == 0) return 0;
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of values below 0x80.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Has to come before byte(1), as operator[] does not check bounds. Callers keep `at` below the
  // size, so the subtraction cannot wrap.
  if (name.size() - at < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (!IsContinuation(byte(i))) return 0;
  }
  return length;
}

constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

}  // namespace

bool IsStorableCounterName(std::string_view name) noexcept {
  if (name.empty()) return false;
  for (size_t at = 0; at < name.size();) {
    const size_t length = WellFormedLength(name, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

void AppendShownCounterName(std::string_view name, Common::String& text) {
  if (IsStorableCounterName(name)) {
    text += Common::FromUtf8(name);
    return;
  }
  // An empty name is not storable but has no bytes to show, so nothing is appended.
  for (size_t at = 0; at < name.size();) {
    const size_t length = WellFormedLength(name, at);
    if (length == 0) {
      // Unsigned, so that the shift gives a table index from 0 to 15: 0xC0 becomes "\xC0". Only
      // one byte is skipped, and a sequence starting right after it is still recognised.
      const auto byte = static_cast<unsigned char>(name[at]);
      text += u"\\x";
      text += kHexDigits[byte >> 4];
      text += kHexDigits[byte & 0x0F];
      ++at;
    } else if (name[at] == '\\') {
      text += u"\\\\";
      ++at;
    } else {
      Common::Utf8ToUtf16(name.data() + at, length, text);
      at += length;
    }
  }
}

}  // namespace Statistics
