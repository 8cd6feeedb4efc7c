/*
 * Turns raw bytes into text for one terminal line, piece by piece, a piece being one character or
 * one malformed byte in its shown form. Utf8SequenceLength tells how many bytes make up a
 * character from 0x80 up, and ReadableText then keeps it or escapes it by code point or by byte.
 * With a bound, the end of each piece is remembered, so that the cut can fall between two pieces.
 */
#include "host/reference_host/readable_text.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "host/logging/layout_controls.h"

namespace ReferenceHost {

namespace {

void AppendHex(const char* format, unsigned value, std::string& out) {
  char escaped[16];
  std::snprintf(escaped, sizeof escaped, format, value);
  out += escaped;
}

}  // namespace

std::string ReadableText(std::string_view bytes, size_t maxBytes) {
  std::string out;
  // Where each escaped piece ends, for cutting between pieces.
  std::vector<size_t> ends;
  for (size_t i = 0; i < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    size_t used = 1;
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7F) {
      AppendHex("\\x%02X", byte, out);
    } else if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
    } else {
      uint32_t codePoint = 0;
      used = Utf8SequenceLength(bytes, i, codePoint);
      if (used == 0) {
        // Only this byte is used up, and the next is judged afresh: a cut \xE2\x82 gives two
        // escapes.
        used = 1;
        AppendHex("\\x%02X", byte, out);
      } else if (LoggingControl::IsLayoutControl(codePoint)) {
        AppendHex("\\u{%04X}", codePoint, out);
      } else {
        out.append(bytes.substr(i, used));
      }
    }
    i += used;
    if (maxBytes != 0) ends.push_back(out.size());
  }
  if (maxBytes == 0 || out.size() <= maxBytes) return out;
  // The note " ...[N bytes cut]" is 16 bytes and the digits of N, which is
  // below the escaped length: reserve that much.
  const size_t reserve = 16 + std::to_string(out.size()).size();
  const size_t limit = maxBytes > reserve ? maxBytes - reserve : 0;
  size_t keep = 0;
  for (const size_t end : ends) {
    if (end > limit) break;
    keep = end;
  }
  // Counted before the resize, while out still has its full length.
  const std::string note = " ...[" + std::to_string(out.size() - keep) + " bytes cut]";
  out.resize(keep);
  return out + note;
}

// low is the smallest code point that needs the given length; anything below it is an overlong
// form. For E2 82 AC the value grows from 0x2 to 0x82 to 0x20AC, which is above 0x800. Use
// codePoint only when the result is not 0.
size_t Utf8SequenceLength(std::string_view bytes, size_t at, uint32_t& codePoint) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  size_t length = 0;
  uint32_t low = 0;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
    low = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
    low = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
    low = 0x10000;
  } else {
    return 0;
  }
  if (at + length > bytes.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(bytes[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  if (codePoint < low || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
    return 0;
  return length;
}

}  // namespace ReferenceHost
