// The errors of the host's object registry stand-in (module 0x00FC, the
// registry's), with the narrow messages they carry.
#ifndef HOST_SERVICES_REGISTRY_ERRORS_H_
#define HOST_SERVICES_REGISTRY_ERRORS_H_

#include <cstdint>

namespace HostServices {

// A registration failed; its cause says why.
inline constexpr uint32_t kRegistrationFailedCode = 0x00FC0010;
// An object with the same key is registered already (the cause of a
// kRegistrationFailedCode error).
inline constexpr uint32_t kObjectExistsCode = 0x00FC0020;
// The object to register has no property marked "PrimaryKey".
inline constexpr uint32_t kNoPrimaryKeyCode = 0x00FC0021;
// An update names a key that no registered object has.
inline constexpr uint32_t kObjectNotFoundCode = 0x00FC0022;
// A patch is not a packed diff, or one of its entries is malformed.
inline constexpr uint32_t kMalformedPatchCode = 0x00FC0023;
// A patch entry does not fit the stored value it changes.
inline constexpr uint32_t kPatchMismatchCode = 0x00FC0024;
// A job the registry was told to fail.
inline constexpr uint32_t kInjectedFailureCode = 0x00FC0030;
// Memory ran out while the registry performed a job.
inline constexpr uint32_t kRegistryOutOfMemoryCode = 0x00FC0031;
// A write failed with an exception other than Common::Error or
// std::bad_alloc.
inline constexpr uint32_t kRegistryUnexpectedFailureCode = 0x00FC0032;
// A job that was cancelled before it was performed: the cancellation code of
// the async module, which the host's jobs share.
inline constexpr uint32_t kJobCancelledCode = 0x00F90002;

}  // namespace HostServices

#endif  // HOST_SERVICES_REGISTRY_ERRORS_H_
