// Common::GuidToText: the text form of a GUID.
//
//   Common::Guid id{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
//   Common::GuidToText(id);   // "12345678-9ABC-DEF0-0102-030405060708"
//
// The library's own (not installed): the unit printer shows GUID values
// this way.
#ifndef COMMON_GUID_TEXT_H_
#define COMMON_GUID_TEXT_H_

#include <string>

#include "common/guid.h"

namespace Common {

// Returns the 36-character text of `guid`: upper-case hexadecimal, no braces,
// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (the 32-bit field, the two 16-bit
// fields, then the eight bytes in order).
std::string GuidToText(const Guid& guid);

}  // namespace Common

#endif  // COMMON_GUID_TEXT_H_
