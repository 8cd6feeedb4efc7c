#include "core/addons/addon_impl.h"

#include "common/trace.h"
#include "core/addons/impl/loader_provider_client.h"

namespace Core {

void AddonImpl::SetEnvironment(const AddonEnvironment& environment) {
  SetAddonLoaderProvider(environment.loaderProvider);
  Common::SetTraceThreshold(environment.traceThreshold);
}

}  // namespace Core
