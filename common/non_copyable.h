// Common::NonCopyable: private base of every interface shared with the host.
//
// Interfaces are reached through their tables of virtual operations and owned
// through single-owner pointers; copying one would slice it, so copying is
// ruled out at the base.
//
// Part of the host contract (cmake/HostContract.cmake): fixed layout.
#ifndef COMMON_NON_COPYABLE_H_
#define COMMON_NON_COPYABLE_H_

namespace Common {

class NonCopyable {
 protected:
  NonCopyable() = default;
  ~NonCopyable() = default;

 public:
  NonCopyable(const NonCopyable&) = delete;
  NonCopyable& operator=(const NonCopyable&) = delete;
};

}  // namespace Common

#endif  // COMMON_NON_COPYABLE_H_
