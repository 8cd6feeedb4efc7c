// Por::ModuleError: the exception type of value-tree failures.
//
// Holders, paths and typed visitors throw their failures as ModuleError; it
// is a Common::Error (same value, same node chain) and adds nothing but its
// type, so callers can catch value-tree failures apart from others. It is
// thrown by value and caught by reference, like Common::Error:
//
//   try {
//     array.RemoveAt(index);
//   } catch (const Por::ModuleError& error) {   // or const Common::Error&
//     ... error.GetCode() == 0xFA000F ...
//   }
//
// Part of the host contract (cmake/HostContract.cmake): fixed layout.
#ifndef COMMON_POR_MODULE_ERROR_H_
#define COMMON_POR_MODULE_ERROR_H_

#include "common/error.h"

namespace Por {

class ModuleError : public Common::Error {
 public:
  using Common::Error::Error;

  // Shares `error`'s node chain.
  explicit ModuleError(const Common::Error& error) noexcept : Common::Error(error) {}
};

}  // namespace Por

#endif  // COMMON_POR_MODULE_ERROR_H_
