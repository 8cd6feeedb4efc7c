// Common::GuidTemplate: a 16-byte GUID.
//
// The layout is shared with the host and with stored units: a 32-bit field,
// two 16-bit fields (all three little-endian, the byte order the template
// parameter names) and eight single bytes, without padding.
//
//   Common::Guid id{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
//
// Its text form is the library's own: common/guid_text.h.
//
// Part of the host contract (cmake/HostContract.cmake): fixed layout.
#ifndef COMMON_GUID_H_
#define COMMON_GUID_H_

#include <cstdint>

namespace Common {

// The byte order of the integer fields: little-endian, the order of this
// platform (x86-64), so the fields are plain native integers.
struct LittleEndian {};

template <class ByteOrder>
struct GuidTemplate {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];

  friend bool operator==(const GuidTemplate&, const GuidTemplate&) = default;
};

using Guid = GuidTemplate<LittleEndian>;

static_assert(sizeof(Guid) == 16, "a GUID is 16 bytes without padding");

}  // namespace Common

#endif  // COMMON_GUID_H_
