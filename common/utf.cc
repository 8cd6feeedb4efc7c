// UTF-8 decoding and encoding.
#include "common/utf.h"

namespace Common {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Appends code point `value` (at most 0x10FFFF) as one unit or a surrogate
// pair.
void AppendCodePoint(uint32_t value, String& out) {
  if (value < 0x10000) {
    out.push_back(static_cast<char16_t>(value));
    return;
  }
  value -= 0x10000;
  out.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
}

void AppendUtf8(uint32_t value, std::string& out) {
  if (value < 0x80) {
    out.push_back(static_cast<char>(value));
  } else if (value < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (value >> 6)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else if (value < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (value >> 12)));
    out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (value >> 18)));
    out.push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  }
}

}  // namespace

bool Utf8ToUtf16(const char* text, size_t length, String& out, size_t* consumed) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  bool wellFormed = true;
  size_t at = 0;
  while (at < length && bytes[at] != 0) {
    const unsigned char lead = bytes[at];
    if (lead < 0x80) {
      out.push_back(lead);
      ++at;
      continue;
    }
    size_t continuations = 0;
    uint32_t value = 0;
    uint32_t smallest = 0;  // the least value that needs this many bytes
    if ((lead & 0xE0) == 0xC0) {
      continuations = 1, value = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      continuations = 2, value = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      continuations = 3, value = lead & 0x07, smallest = 0x10000;
    }
    // A stray continuation or a lead byte 0xF8-0xFF leaves continuations 0.
    bool complete = continuations != 0 && length - at > continuations;
    for (size_t i = 1; complete && i <= continuations; ++i) {
      // A zero byte is no continuation, so the scan never passes the end.
      if (!IsContinuation(bytes[at + i])) complete = false;
      value = (value << 6) | (bytes[at + i] & 0x3F);
    }
    if (!complete || value > 0x10FFFF) {
      out.push_back(kReplacement);
      wellFormed = false;
      ++at;
      continue;
    }
    // Overlong forms and encoded surrogates are kept as the unit they denote
    // but are not well-formed UTF-8.
    if (value < smallest || (value >= 0xD800 && value <= 0xDFFF)) wellFormed = false;
    AppendCodePoint(value, out);
    at += continuations + 1;
  }
  if (consumed != nullptr) *consumed = at;
  return wellFormed;
}

bool Utf16ToUtf8(const char16_t* text, size_t length, std::string& out, size_t* consumed) {
  size_t at = 0;
  while (at < length && text[at] != 0) {
    const uint32_t unit = text[at];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    if (high && length - at > 1 && text[at + 1] >= 0xDC00 && text[at + 1] <= 0xDFFF) {
      AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (text[at + 1] - 0xDC00u), out);
      at += 2;
      continue;
    }
    // Lone surrogates fall into the three-byte form like any other unit.
    AppendUtf8(unit, out);
    ++at;
  }
  if (consumed != nullptr) *consumed = at;
  return true;
}

String FromUtf8(std::string_view text) {
  String out;
  Utf8ToUtf16(text.data(), text.size(), out);
  return out;
}

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  Utf16ToUtf8(text.data(), text.size(), out);
  return out;
}

}  // namespace Common
