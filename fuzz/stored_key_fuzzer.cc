// Reads arbitrary bytes as a key blob of the store file's earlier layout
// and checks the reader's promise: an accepted blob gives one of the three
// key types, a GUID as 8-4-4-4-12 upper-case hexadecimal holding the
// blob's digits in order, a number as the decimal text of its value, and a
// class without "PrimaryKey".
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/services/stored_key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view blob(reinterpret_cast<const char*>(data), size);
  HostServices::StoredKey key;
  if (!HostServices::StoredKeyOfEarlierBlob(blob, key)) return 0;
  const std::string_view value = blob.substr(0, blob.find('\0'));
  if (key.type == "guid") {
    if (key.text.size() != 36) std::abort();
    std::string digits;
    for (size_t i = 0; i < key.text.size(); ++i) {
      const char c = key.text[i];
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash != (c == '-')) std::abort();
      if (!dash && !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) std::abort();
      if (i != 23) digits.push_back(c);
    }
    if ("guid:" + digits != value) std::abort();
  } else if (key.type == "qword") {
    if (key.text.empty() || (key.text.size() > 1 && key.text[0] == '0')) std::abort();
    if (std::to_string(std::strtoull(key.text.c_str(), nullptr, 10)) != key.text) std::abort();
  } else if (key.type != "string") {
    std::abort();
  }
  for (size_t start = 0; start <= key.cls.size();) {
    const size_t end = std::min(key.cls.find(", ", start), key.cls.size());
    if (key.cls.substr(start, end - start) == "PrimaryKey") std::abort();
    start = end + 2;
  }
  return 0;
}
