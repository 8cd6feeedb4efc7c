// The one-line text form of a trace record.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "host/logging/logging_control.h"

namespace LoggingControl {
namespace {

// Appends one code point as one to four UTF-8 bytes, the lead byte taking the top bits and later
// bytes six bits apiece. For 0x20AC the three-byte branch gives 0xE0|2, 0x80|2 and 0x80|0x2C, that
// is E2 82 AC. The value is not checked here, so AppendQuoted has to replace lone surrogates
// before it calls.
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
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      default:
        break;
    }
    // The escape is four characters wide, such as \x07, and CutPoint relies on that width to step
    // over it.
    if (unit < 0x20 || unit == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(unit));
      out += escaped;
      continue;
    }
    // Testing i + 1 first sends a high surrogate at the very end of the text to the U+FFFD branch.
    // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, and the extra ++i keeps its low
    // half from being read again as a lone one.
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

// Appends a narrow text of a line tag, its control characters and
// backslashes escaped.
void AppendTagText(const std::string& text, std::string& out) {
  for (const char c : text) {
    // Where char is signed, a byte such as 0xC3 would be negative and pass the test for control
    // characters; as unsigned it is copied unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(byte));
      out += escaped;
    } else {
      out.push_back(c);
    }
  }
}

void AppendTag(const ErrorLink& link, std::string& out) {
  // A link without a tag adds nothing, but one part is enough to print all three: a file alone
  // gives " @ a.cc::0".
  if (link.file.empty() && link.function.empty() && link.line == 0) return;
  out += " @ ";
  AppendTagText(link.file, out);
  out.push_back(':');
  AppendTagText(link.function, out);
  out.push_back(':');
  out += std::to_string(link.line);
}

// The largest length up to `limit` at which `line` may be cut: at the start
// of a character, and not inside a backslash escape.
size_t CutPoint(const std::string& line, size_t limit) {
  size_t cut = 0;
  // Scans forward from the start, because looking back from the limit cannot tell whether an x or
  // a digit belongs to an escape. For ab\x07 and limit 4, cut reaches 2, the escape would end at
  // 6, and 2 is returned.
  for (size_t i = 0; i < line.size() && i <= limit;) {
    cut = i;
    const auto byte = static_cast<unsigned char>(line[i]);
    size_t length = 1;
    if (byte == '\\' && i + 1 < line.size()) {
      length = line[i + 1] == 'x' ? 4 : 2;
    } else if (byte >= 0xF0) {
      length = 4;
    } else if (byte >= 0xE0) {
      length = 3;
    } else if (byte >= 0xC0) {
      length = 2;
    }
    i += length;
    if (i <= limit) cut = i;
  }
  return cut;
}

// The whole line, without a bound.
std::string FormatFullLine(const Record& record, bool tags);

}  // namespace

std::string FormatRecordLine(const Record& record) {
  return FormatRecordLine(record, RecordLineOptions{});
}

std::string FormatRecordLine(const Record& record, const RecordLineOptions& options) {
  std::string line = FormatFullLine(record, options.tags);
  if (options.maxBytes == 0 || line.size() <= options.maxBytes) return line;
  // The suffix's own length counts against the bound; its count is of the
  // bytes of the full line that are not shown.
  std::string suffix;
  size_t keep = 0;
  // The suffix is 16 fixed bytes plus the digits of the count, so 24 covers eight digits and a
  // longer count takes another turn. With maxBytes 100 and 300 ASCII bytes, keep is 76 and the
  // suffix 19 bytes, 95 in all. At keep 0 the loop ends whatever the suffix's length, so a tiny
  // bound yields the suffix alone.
  for (size_t reserve = 24;; reserve += 8) {
    keep = CutPoint(line, options.maxBytes > reserve ? options.maxBytes - reserve : 0);
    suffix = " ...[" + std::to_string(line.size() - keep) + " bytes cut]";
    if (keep + suffix.size() <= options.maxBytes || keep == 0) break;
  }
  line.resize(keep);
  line += suffix;
  return line;
}

namespace {

std::string FormatFullLine(const Record& record, bool tags) {
  char head[64];
  std::snprintf(head, sizeof head, "trace L%" PRId32 " %04X:%04X ", record.level, record.module,
                record.case_);
  std::string line = head;
  if (record.kind == RecordKind::kError) {
    line += "error";
    // The tracer leaves the chain empty when the error is null or has no node.
    if (record.chain.empty()) line += " success";
    for (size_t i = 0; i < record.chain.size(); ++i) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08" PRIX32 " ", record.chain[i].code);
      line += i == 0 ? " " : " <- ";
      line += code;
      AppendQuoted(record.chain[i].message, line);
      if (tags) AppendTag(record.chain[i], line);
    }
    return line;
  }
  line += "text ";
  AppendQuoted(record.text, line);
  if (record.kind == RecordKind::kExtendedText) {
    char values[48];
    std::snprintf(values, sizeof values, " 0x%016" PRIX64 " %" PRIu32, record.value64,
                  record.value32);
    line += values;
  }
  return line;
}

}  // namespace

}  // namespace LoggingControl
