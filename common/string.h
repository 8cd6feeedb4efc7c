// Common::String: the library's UTF-16 string type.
//
// Unit string values, error messages and unit paths are UTF-16; names of
// properties and traits, line tags, pool names and type keys are narrow UTF-8.
// The type crosses the boundary to the host, which shares the standard
// library with us.
//
// Part of the host contract (cmake/HostContract.cmake): fixed layout.
#ifndef COMMON_STRING_H_
#define COMMON_STRING_H_

#include <string>

namespace Common {

using String = std::u16string;

}  // namespace Common

#endif  // COMMON_STRING_H_
