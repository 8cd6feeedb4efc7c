// The text form of a GUID.
#include "common/guid_text.h"

#include <cstdio>

namespace Common {

std::string GuidToText(const Guid& guid) {
  // 32 digits, 4 dashes and the terminating zero that snprintf writes.
  char text[37];
  std::snprintf(text, sizeof(text), "%08X-%04hX-%04hX-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned>(guid.data1), static_cast<unsigned short>(guid.data2),
                static_cast<unsigned short>(guid.data3), guid.data4[0], guid.data4[1],
                guid.data4[2], guid.data4[3], guid.data4[4], guid.data4[5], guid.data4[6],
                guid.data4[7]);
  // The explicit length leaves the terminating zero out of the result.
  return std::string(text, 36);
}

}  // namespace Common
