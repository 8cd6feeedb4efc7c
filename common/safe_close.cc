#include "common/safe_close.h"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/safe_assert.h"

// close and fclose are looked up in the C library at run time rather than
// called directly, so that wrappers interposed on the direct symbols do not
// hide a failing close.

namespace Common {
namespace {

using CloseFunction = int (*)(int);
using FcloseFunction = int (*)(FILE*);

Detail::SafeCloseMode ReadSafeCloseMode() {
  const char* value = std::getenv("VELDRIM_SAFE_CLOSE");
  if (value == nullptr) return Detail::kSafeCloseAbort;
  if (std::strstr(value, "break") != nullptr) return Detail::kSafeCloseTrap;
  if (std::strstr(value, "abort") != nullptr) return Detail::kSafeCloseAbort;
  return Detail::kSafeCloseReportNothing;
}

// Reads the mode when the library is loaded (and, should an initialiser of
// another file close something earlier, on that first use).
[[maybe_unused]] const bool modeReadAtLoad = (Detail::GetSafeCloseMode(), true);

// Looks `name` up in libc.so.6; null if that fails. The handle of a
// successful lookup stays open so that the function stays valid.
void* LookUp(const char* name) {
  void* handle = dlopen("libc.so.6", RTLD_NOW);
  if (handle == nullptr) return nullptr;
  void* function = dlsym(handle, name);
  if (function == nullptr) dlclose(handle);
  return function;
}

// Kept once found. Relaxed: two threads racing on the first use both store
// the same function of an already loaded library; nothing else is published.
constinit std::atomic<CloseFunction> closeFunction{nullptr};
constinit std::atomic<FcloseFunction> fcloseFunction{nullptr};

template <class Function>
Function Resolve(std::atomic<Function>& slot, const char* name) {
  Function function = slot.load(std::memory_order_relaxed);
  if (function != nullptr) return function;
  function = reinterpret_cast<Function>(LookUp(name));
  if (function != nullptr) slot.store(function, std::memory_order_relaxed);
  return function;
}

// Reports a failed close (or a missing close function) in the current mode;
// returns only in the report-nothing mode.
void ReportFailure() {
  switch (Detail::GetSafeCloseMode()) {
    case Detail::kSafeCloseTrap:
      Detail::BreakpointTrap();
      return;  // resumed from the debugger
    case Detail::kSafeCloseAbort:
      std::abort();
    case Detail::kSafeCloseReportNothing:
      return;
  }
}

// Reports that the C library's function could not be found: traps in the
// trap mode (and fails the call if a debugger resumes), aborts otherwise.
int ReportMissingFunction() {
  if (Detail::GetSafeCloseMode() != Detail::kSafeCloseTrap) std::abort();
  Detail::BreakpointTrap();
  errno = ENOSYS;
  return -1;
}

}  // namespace

int SafeClose(int descriptor) {
  const CloseFunction function = Resolve(closeFunction, "close");
  if (function == nullptr) return ReportMissingFunction();
  const int result = function(descriptor);
  if (result != 0 && errno == EBADF) {
    const int error = errno;
    ReportFailure();
    errno = error;
  }
  return result;
}

int SafeFclose(FILE* stream) {
  const FcloseFunction function = Resolve(fcloseFunction, "fclose");
  if (function == nullptr) return ReportMissingFunction();
  const int result = function(stream);
  if (result != 0) {
    const int error = errno;
    ReportFailure();
    errno = error;
  }
  return result;
}

namespace Detail {

SafeCloseMode GetSafeCloseMode() {
  static const SafeCloseMode mode = ReadSafeCloseMode();
  return mode;
}

}  // namespace Detail

}  // namespace Common
