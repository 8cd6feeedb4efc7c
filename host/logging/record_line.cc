// The one-line text form of a trace record.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "host/logging/logging_control.h"

namespace LoggingControl {
namespace {

void AppendCodePoint(uint32_t codePoint, std::string& out) {
  if (codePoint < 0x80) {
    out.push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else if (codePoint < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  }
}

// Appends `text` as UTF-8 in double quotes. Control characters, quotes and
// backslashes are escaped; a lone surrogate becomes U+FFFD.
void AppendQuoted(const std::u16string& text, std::string& out) {
  out.push_back('"');
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t unit = text[i];
    switch (unit) {
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    if (unit < 0x20 || unit == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(unit));
      out += escaped;
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      unit = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      unit = 0xFFFD;
    }
    AppendCodePoint(unit, out);
  }
  out.push_back('"');
}

}  // namespace

std::string FormatRecordLine(const Record& record) {
  char head[64];
  std::snprintf(head, sizeof head, "trace L%" PRId32 " %04X:%04X ", record.level, record.module, record.case_);
  std::string line = head;
  if (record.kind == RecordKind::kError) {
    line += "error";
    if (record.chain.empty()) line += " success";
    for (size_t i = 0; i < record.chain.size(); ++i) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08" PRIX32 " ", record.chain[i].code);
      line += i == 0 ? " " : " <- ";
      line += code;
      AppendQuoted(record.chain[i].message, line);
    }
    return line;
  }
  line += "text ";
  AppendQuoted(record.text, line);
  if (record.kind == RecordKind::kExtendedText) {
    char values[48];
    std::snprintf(values, sizeof values, " 0x%016" PRIX64 " %" PRIu32, record.value64, record.value32);
    line += values;
  }
  return line;
}

}  // namespace LoggingControl
