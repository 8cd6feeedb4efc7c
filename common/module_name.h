// Common::kModuleName: the module name that the library's error nodes
// answer for the narrow parameter "$module".
//
// Defined once by the program or shared library that links the errors (the
// add-on defines it in statistics/counter_service/addon_identity.cc; test
// programs link the definition of tests/support), so that the common runtime
// does not know which product it is part of. The library's own: a host reads
// the name through a node's operations, never through this declaration.
#ifndef COMMON_MODULE_NAME_H_
#define COMMON_MODULE_NAME_H_

namespace Common {

extern const char kModuleName[];

}  // namespace Common

#endif  // COMMON_MODULE_NAME_H_
