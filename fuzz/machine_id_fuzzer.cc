// Reads arbitrary bytes as the contents of a machine-id file and checks the
// parser's promise: it accepts exactly 32 hexadecimal digits with at most
// one line feed after them, and an accepted text names the GUID whose
// digits it holds.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "host/services/machine_manager_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<Common::Guid> parsed = HostServices::ParseMachineId(text);

  std::string_view digits = text;
  if (digits.size() == 33 && digits.back() == '\n') digits.remove_suffix(1);
  bool wellFormed = digits.size() == 32;
  for (char c : digits) wellFormed = wellFormed && std::isxdigit(static_cast<unsigned char>(c));
  if (parsed.has_value() != wellFormed) std::abort();
  if (!parsed) return 0;

  char again[33];
  const Common::Guid& g = *parsed;
  std::snprintf(again, sizeof again, "%08x%04x%04x%02x%02x%02x%02x%02x%02x%02x%02x", g.data1,
                g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                g.data4[5], g.data4[6], g.data4[7]);
  for (size_t i = 0; i < 32; ++i) {
    if (std::tolower(static_cast<unsigned char>(digits[i])) != again[i]) std::abort();
  }
  return 0;
}
