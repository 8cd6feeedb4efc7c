// The one-line text form of a trace record.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "host/logging/layout_controls.h"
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

// Appends `text` as UTF-8, escaped so that it stays on one line and shows
// what it holds: control characters, quotes and backslashes escaped, the
// characters that change how a line displays (layout_controls.h) as
// "\u{NNNN}"; a lone surrogate becomes U+FFFD.
void AppendEscaped(const std::u16string& text, std::string& out) {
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
    if (IsLayoutControl(unit)) {
      char escaped[16];
      std::snprintf(escaped, sizeof escaped, "\\u{%04X}", static_cast<unsigned>(unit));
      out += escaped;
      continue;
    }
    AppendCodePoint(unit, out);
  }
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

// A line is a sequence of pieces: the fixed ones (the head, codes, quotes,
// tags, values) are always shown whole; the messages, escaped, may be cut.
struct Piece {
  std::string text;
  bool message;
};

// The largest length up to `limit` at which the escaped `text` may be cut:
// at the start of a character, and not inside a backslash escape.
size_t CutPoint(const std::string& text, size_t limit) {
  size_t cut = 0;
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    size_t length = 1;
    if (byte == '\\' && i + 1 < text.size()) {
      if (text[i + 1] == 'x') {
        length = 4;
      } else if (text[i + 1] == 'u') {
        const size_t close = text.find('}', i);
        length = close == std::string::npos ? text.size() - i : close + 1 - i;
      } else {
        length = 2;
      }
    } else if (byte >= 0xF0) {
      length = 4;
    } else if (byte >= 0xE0) {
      length = 3;
    } else if (byte >= 0xC0) {
      length = 2;
    }
    if (i + length > limit) break;
    i += length;
    cut = i;
  }
  return cut;
}

// `text` shown in at most `width` bytes: whole when it fits, else cut with
// the note " ...[N bytes cut]" (N the bytes left out) within the width; when
// not even the note fits, the note alone.
std::string Shorten(const std::string& text, size_t width) {
  if (text.size() <= width) return text;
  std::string note;
  size_t keep = 0;
  for (size_t reserve = 16;; ++reserve) {
    keep = CutPoint(text, width > reserve ? width - reserve : 0);
    note = " ...[" + std::to_string(text.size() - keep) + " bytes cut]";
    if (keep + note.size() <= width || keep == 0) break;
  }
  return text.substr(0, keep) + note;
}

// The pieces of the whole line.
std::vector<Piece> LinePieces(const Record& record, bool tags) {
  std::vector<Piece> pieces;
  char head[64];
  std::snprintf(head, sizeof head, "trace L%" PRId32 " %04X:%04X ", record.level, record.module,
                record.case_);
  std::string fixed = head;
  const auto message = [&](const std::u16string& text) {
    fixed.push_back('"');
    pieces.push_back({std::move(fixed), false});
    std::string escaped;
    AppendEscaped(text, escaped);
    pieces.push_back({std::move(escaped), true});
    // clear and push_back, not `= "\""`: g++ 12 at -O3 takes that assignment
    // to a moved-from string for an overlapping copy (-Wrestrict).
    fixed.clear();
    fixed.push_back('"');
  };
  if (record.kind == RecordKind::kError) {
    fixed += "error";
    if (record.chain.empty()) fixed += " success";
    for (size_t i = 0; i < record.chain.size(); ++i) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08" PRIX32 " ", record.chain[i].code);
      fixed += i == 0 ? " " : " <- ";
      fixed += code;
      message(record.chain[i].message);
      if (tags) AppendTag(record.chain[i], fixed);
    }
  } else {
    fixed += "text ";
    message(record.text);
    if (record.kind == RecordKind::kExtendedText) {
      char values[48];
      std::snprintf(values, sizeof values, " 0x%016" PRIX64 " %" PRIu32, record.value64,
                    record.value32);
      fixed += values;
    }
  }
  pieces.push_back({std::move(fixed), false});
  return pieces;
}

}  // namespace

std::string FormatRecordLine(const Record& record) {
  return FormatRecordLine(record, RecordLineOptions{});
}

std::string FormatRecordLine(const Record& record, const RecordLineOptions& options) {
  const std::vector<Piece> pieces = LinePieces(record, options.tags);
  size_t total = 0;
  size_t fixed = 0;
  size_t longest = 0;
  for (const Piece& piece : pieces) {
    total += piece.text.size();
    if (!piece.message) fixed += piece.text.size();
    if (piece.message) longest = std::max(longest, piece.text.size());
  }
  std::string line;
  line.reserve(std::min(total, options.maxBytes == 0 ? total : options.maxBytes));
  if (options.maxBytes == 0 || total <= options.maxBytes) {
    for (const Piece& piece : pieces) line += piece.text;
    return line;
  }
  // Every message gets the same width at most, the largest that lets the
  // line fit: short messages stay whole and the long ones share the rest, so
  // the cause's message is shown as well as the first one.
  const size_t budget = options.maxBytes > fixed ? options.maxBytes - fixed : 0;
  const auto shown = [&](size_t width) {
    size_t bytes = 0;
    for (const Piece& piece : pieces) {
      if (piece.message) bytes += Shorten(piece.text, width).size();
    }
    return bytes;
  };
  size_t low = 0;  // the widest width known to fit, or 0
  size_t high = longest;
  while (low < high) {
    const size_t middle = low + (high - low + 1) / 2;
    if (shown(middle) <= budget) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  for (const Piece& piece : pieces) line += piece.message ? Shorten(piece.text, low) : piece.text;
  return line;
}

}  // namespace LoggingControl
