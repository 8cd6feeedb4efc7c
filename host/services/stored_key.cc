/*
 * Turns an object's key into three text columns, either from a live unit or from a blob of the
 * earlier layout. Both readers work out type and text first, then gather the trait names and hand
 * them to one shared helper that builds the class column. Because both end in the same spelling of
 * digits, hyphens and name order, a key gives equal columns whichever way it was read. On a false
 * return the columns may be partly filled, so they are meaningful only after true.
 */
#include "host/services/stored_key.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "common/guid.h"
#include "common/por/item_processor.h"
#include "common/por/trait.h"
#include "common/por/traits.h"
#include "common/por/unit_visitor_adaptor.h"
#include "common/por/value.h"

namespace HostServices {

namespace {

using Counter = unsigned long long;

// Names of the key traits, sorted, "PrimaryKey" left out, joined by ", ".
// False when a name holds the separator itself: the class column could not
// be split back into the names it was made of (a name ", PrimaryKey" would
// read as the primary-key trait).
bool ClassText(std::vector<std::string> traits, std::string& text) {
  // Sorting makes the column independent of the order in which the traits were attached.
  std::sort(traits.begin(), traits.end());
  text.clear();
  for (const std::string& trait : traits) {
    if (trait.find(", ") != std::string::npos) return false;
    if (trait == "PrimaryKey") continue;
    if (!text.empty()) text += ", ";
    text += trait;
  }
  return true;
}

std::string Hex(const char* format, unsigned value) {
  // Room for the longest use, eight digits and the terminating NUL.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// UTF-16 as UTF-8; false for an unpaired surrogate.
bool AppendUtf8(std::u16string_view text, std::string& out) {
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    // A valid pair is tested first, so any surrogate reaching the next branch stands alone: a low
    // half with no high half before it, or a high half at the end or before something else.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written
      // below as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return false;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

bool IsHex(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
  });
}

}  // namespace

std::string StoredKey::Identity() const { return type + '\0' + text + '\0' + cls; }

bool StoredKeyOf(const Por::View::Unit& key, StoredKey& columns) {
  if (const auto* guid = Por::View::GetIf<Por::View::ComplexValue<Por::Guid>>(key)) {
    const Por::Guid& value = guid->Get();
    columns.type = "guid";
    columns.text = Hex("%08X", value.data1) + "-" + Hex("%04X", value.data2) + "-" +
                   Hex("%04X", value.data3) + "-";
    for (size_t i = 0; i < 8; ++i) {
      // The fourth group is the first two of the eight bytes; the other six form the last group.
      if (i == 2) columns.text += "-";
      columns.text += Hex("%02X", value.data4[i]);
    }
  } else if (const auto* number = Por::View::GetIf<Por::View::ScalarValue<Counter>>(key)) {
    columns.type = "qword";
    columns.text = std::to_string(number->Get());
  } else if (const auto* string = Por::View::GetIf<Por::View::ComplexValue<Common::String>>(key)) {
    columns.type = "string";
    const Common::String& value = string->Get();
    if (!AppendUtf8(std::u16string_view(value.data(), value.size()), columns.text)) return false;
  } else {
    return false;
  }
  std::vector<std::string> traits;
  auto names = Por::MakeItemProcessor<const Por::View::Trait>(
      [&](const Por::View::Trait& trait) { traits.emplace_back(trait.GetName().GetText()); });
  key.GetTraits().ForEach(names);
  return ClassText(std::move(traits), columns.cls);
}

bool StoredKeyOfEarlierBlob(std::string_view blob, StoredKey& columns) {
  const size_t end = blob.find('\0');
  const std::string_view value = blob.substr(0, end);
  std::vector<std::string> traits;
  // For "qword:42", NUL, "b", the NUL is at 8 and the name starts at 9. The last name has no NUL
  // after it and runs to the end; a blob without any NUL skips the loop.
  for (size_t at = end; at != std::string_view::npos;) {
    const size_t next = blob.find('\0', at + 1);
    traits.emplace_back(blob.substr(at + 1, next == std::string_view::npos ? next : next - at - 1));
    at = next;
  }
  const size_t colon = value.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view type = value.substr(0, colon);
  const std::string_view text = value.substr(colon + 1);
  if (type == "guid") {
    // The length, 8+1+4+1+4+1+16, is tested first, which keeps the indexing and substr calls after
    // it in range.
    if (text.size() != 35 || text[8] != '-' || text[13] != '-' || text[18] != '-' ||
        !IsHex(text.substr(0, 8)) || !IsHex(text.substr(9, 4)) || !IsHex(text.substr(14, 4)) ||
        !IsHex(text.substr(19, 16)))
      return false;
    // Position 23 is four digits into the last group of 16, where the column form has its extra
    // hyphen.
    columns.text = std::string(text.substr(0, 23)) + "-" + std::string(text.substr(23));
  } else if (type == "qword") {
    Counter number = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), number);
    // Overflow sets ec, and a stop before the end means stray characters, as in "42x".
    if (text.empty() || parsed.ec != std::errc() || parsed.ptr != text.data() + text.size())
      return false;
    // Printing the number again drops leading zeros, so "007" becomes "7", as a live key would
    // give.
    columns.text = std::to_string(number);
  } else if (type == "string") {
    // An empty string is a valid key, but IsHex refuses empty text, hence the separate test. With
    // only whole groups of four hex digits left, stoul below has nothing to throw on.
    if (text.size() % 4 != 0 || (!text.empty() && !IsHex(text))) return false;
    std::u16string units;
    for (size_t i = 0; i < text.size(); i += 4) {
      units.push_back(
          static_cast<char16_t>(std::stoul(std::string(text.substr(i, 4)), nullptr, 16)));
    }
    if (!AppendUtf8(units, columns.text)) return false;
  } else {
    return false;
  }
  columns.type = std::string(type);
  return ClassText(std::move(traits), columns.cls);
}

}  // namespace HostServices
