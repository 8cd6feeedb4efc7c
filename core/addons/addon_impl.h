// Core::AddonImpl: the add-on base of this library, the cast map and
// SetEnvironment; the name and the revision are the derived class's.
//
// The library's own: a host reaches an add-on through Core::Addon
// (core/addons/addon.h) only, and this header is not installed.
#ifndef CORE_ADDONS_ADDON_IMPL_H_
#define CORE_ADDONS_ADDON_IMPL_H_

#include "core/addons/addon.h"
#include "core/plugins/dynamic_caster.h"

namespace Core {

class AddonImpl : public Addon, public Common::DynamicCasterImpl {
 public:
  // Hands the loader provider to the library's loader provider client and
  // stores the trace threshold library-wide.
  void SetEnvironment(const AddonEnvironment& environment) override;

 protected:
  AddonImpl() = default;
  ~AddonImpl() override = default;
};

}  // namespace Core

#endif  // CORE_ADDONS_ADDON_IMPL_H_
