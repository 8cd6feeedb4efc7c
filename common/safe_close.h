// Guarded closing of file descriptors and streams.
//
// SafeClose and SafeFclose call the C library's close and fclose, looked up
// at run time in "libc.so.6", and treat a failure as a fault of the caller:
// closing a descriptor that is not open (EBADF) usually means it was closed
// twice, which can close someone else's descriptor. What a failure does is
// the safe-close mode, read from VELDRIM_SAFE_CLOSE when the library is
// loaded:
//   unset                    abort the process (the default)
//   contains "break"         raise a breakpoint trap
//   else contains "abort"    abort the process
//   anything else            report nothing; return the C library's result
// The same applies when the C library's function cannot be found.
//
// Both may be called from any thread.
#ifndef COMMON_SAFE_CLOSE_H_
#define COMMON_SAFE_CLOSE_H_

#include <cstdio>

namespace Common {

// Closes `descriptor`. Returns close's result; a nonzero result with errno
// EBADF counts as a failure (other errors, such as EINTR, are returned).
int SafeClose(int descriptor);

// Closes `stream`. Returns fclose's result; any nonzero result counts as a
// failure.
int SafeFclose(FILE* stream);

namespace Detail {

enum SafeCloseMode : int {
  kSafeCloseReportNothing = 0,
  kSafeCloseAbort = 1,
  kSafeCloseTrap = 2,
};

// The safe-close mode read when the library was loaded.
SafeCloseMode GetSafeCloseMode();

}  // namespace Detail

}  // namespace Common

#endif  // COMMON_SAFE_CLOSE_H_
