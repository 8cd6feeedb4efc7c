// Reads arbitrary bytes as a counter name and checks what the main job makes
// of it: the readable form holds no control character and is well-formed
// UTF-8, and a bounded one stays within its bound; the Prometheus metric
// name keeps to [a-zA-Z_:][a-zA-Z0-9_:]*, and the label value is
// well-formed UTF-8 with no raw line feed and every quote escaped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/reference_host/prometheus_text.h"
#include "host/reference_host/readable_text.h"

namespace {

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code
// points past U+10FFFF).
bool IsUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = 1;
    uint32_t code = lead;
    uint32_t low = 0;
    if (lead >= 0x80) {
      if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
        low = 0x80;
      } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        low = 0x800;
      } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        low = 0x10000;
      } else {
        return false;
      }
      if (i + length > text.size()) return false;
      for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return false;
        code = (code << 6) | (next & 0x3F);
      }
      if (code < low || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    }
    i += length;
  }
  return true;
}

bool IsMetricCharacter(char c, bool first) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
         (!first && c >= '0' && c <= '9');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  for (const size_t bound : {size_t{0}, size_t{40}, size_t{64}}) {
    const std::string shown = ReferenceHost::ReadableText(name, bound);
    if (bound != 0 && shown.size() > bound) std::abort();
    for (const char c : shown) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7F) std::abort();
    }
    if (!IsUtf8(shown)) std::abort();
  }
  const std::string metric = ReferenceHost::PrometheusMetricName(name);
  for (size_t i = 0; i < metric.size(); ++i) {
    if (!IsMetricCharacter(metric[i], i == 0)) std::abort();
  }
  const std::string label = ReferenceHost::PrometheusLabelValue(name);
  if (!IsUtf8(label) || label.find('\n') != std::string::npos) std::abort();
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '\\') {
      if (i + 1 >= label.size() ||
          (label[i + 1] != '\\' && label[i + 1] != '"' && label[i + 1] != 'n'))
        std::abort();
      ++i;
    } else if (label[i] == '"') {
      std::abort();
    }
  }
  return 0;
}
