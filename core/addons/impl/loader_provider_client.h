// The addon loader provider client: the library's one slot for the host's
// addon loader provider, with a fallback whose loaders fail every load.
//
//   Core::SetAddonLoaderProvider(environment.loaderProvider);   // by SetEnvironment
//   ...
//   Core::AddonLoaderProvider& provider = Core::GetAddonLoaderProvider();
//   Common::Error loaded = provider.GetLoader()->LoadModule(name);
//
// The slot does not own the provider. It is expected to be set once, by the
// host's SetEnvironment; setting a different provider afterwards is a
// programming error reported through a safe assertion (the newer pointer is
// stored all the same). Both functions may be called on any thread; a
// recursive lock serialises them.
#ifndef CORE_ADDONS_IMPL_LOADER_PROVIDER_CLIENT_H_
#define CORE_ADDONS_IMPL_LOADER_PROVIDER_CLIENT_H_

#include <cstdint>

#include "core/addons/addon_loader.h"

namespace Core {

// The error of a load through the fallback loader.
inline constexpr uint32_t kNullAddonLoaderCode = 0x00C10001;

// Stores `provider` (may be null) in the slot. Raises the safe assertion
// "global instance is being set more than once" when the slot holds another,
// non-null provider. Throws only what the safe assertion throws in its
// abort-free modes (nothing by default).
void SetAddonLoaderProvider(AddonLoaderProvider* provider);

// Returns the provider in the slot, or the fallback provider when the slot is
// empty. The fallback's loaders answer every LoadModule with error 0x00C10001
// "Null AddonLoader is being used." and ignore UnloadModules.
AddonLoaderProvider& GetAddonLoaderProvider();

}  // namespace Core

#endif  // CORE_ADDONS_IMPL_LOADER_PROVIDER_CLIENT_H_
