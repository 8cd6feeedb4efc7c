// The identity of this add-on: what the host sees of it before it casts
// anything.
//
// kAddonName and kAddonRevision are what Core::Addon::GetName and
// GetRevision answer; Common::kModuleName (declared in common/module_name.h,
// defined in addon_identity.cc) is what every error node the library makes
// answers for its "$module" parameter. The frame (core/) knows none of them:
// the entry hands the name and revision to MakePluginAddOn, and the error
// nodes reach the module name only through its declaration.
#ifndef STATISTICS_COUNTER_SERVICE_ADDON_IDENTITY_H_
#define STATISTICS_COUNTER_SERVICE_ADDON_IDENTITY_H_

#include <cstdint>

namespace Statistics {

inline constexpr char kAddonName[] = "CounterServiceAddon";
inline constexpr int32_t kAddonRevision = 1;

}  // namespace Statistics

#endif  // STATISTICS_COUNTER_SERVICE_ADDON_IDENTITY_H_
