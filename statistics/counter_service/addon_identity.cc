#include "statistics/counter_service/addon_identity.h"

#include "common/error.h"
#include "common/module_name.h"

namespace Common {

// The one definition of the module name: the shared library is the module.
extern const char kModuleName[] = "counter_service_addon_lxa64_41225";

}  // namespace Common
