// Safe assertions: internal consistency checks that never terminate the host
// by default.
//
// A failed check is reported according to a process-wide mode and, unless the
// mode says abort, returns so that the caller continues. Code after a safe
// assertion must therefore still be safe:
//
//   if (waiter == nullptr) {
//     Common::SafeAssert("waiter", kFile, 213);
//     continue;   // report, then carry on safely
//   }
//
// The mode is read once per process, on the first assertion, from the
// environment:
//   VELDRIM_SAFE_ASSERT          words separated by spaces, or a hexadecimal
//                                number (optionally "0x"-prefixed) of flags:
//                                  break  0x01  trap if a debugger is attached
//                                  debug  0x02  enables the stack dump
//                                  log    0x04  write to the log target
//                                  event  0x08  trace at level 5, module 0,
//                                               case 27
//                                  msgbox 0x10  like break, for assertions
//                                               with an expression text
//                                  abort  0x20  abort after reporting
//                                  stack  0x40  add the stack to log / event
//                                Unset or empty: log, debug, event and stack.
//                                Any word that is not a mode word: assertions
//                                are ignored entirely.
//   VELDRIM_SAFE_ASSERT_LOGFILE  "stdout", "stderr" (the default) or a path
//                                opened for appending; read when log is set.
//
// An assertion never throws: it runs in destructors and on failure paths,
// where an exception would terminate the host. When memory runs out while it
// reports, it reports what it still can (the message is formatted on the
// stack; a traced text or the stack dump that cannot be built is left out)
// and still returns, breaks or aborts as its mode says.
//
// Threading: assertions may fire on any thread. The configuration is read
// under a one-time initialisation and only read afterwards; each written line
// is one fprintf call, not otherwise serialised with other writers.
#ifndef COMMON_SAFE_ASSERT_H_
#define COMMON_SAFE_ASSERT_H_

#include <cstdint>

namespace Common {

// Reports the failed check `expression` (may be null) at `file`:`line` with
// the message "Assertion failed: <expression>, file <file>, line <line>".
// Returns false when the mode says assertions are ignored, true otherwise
// (after reporting); does not return when the mode says abort. Never throws.
bool SafeAssert(const char* expression, const char* file, int line) noexcept;

// True when the process is being traced (a debugger is attached), from the
// TracerPid of /proc/self/status. Any failure to tell means not attached.
bool IsDebuggerAttached() noexcept;

namespace Detail {

// The assertion mode flags.
inline constexpr uint64_t kAssertBreak = 0x01;
inline constexpr uint64_t kAssertDebug = 0x02;
inline constexpr uint64_t kAssertLog = 0x04;
inline constexpr uint64_t kAssertEvent = 0x08;
inline constexpr uint64_t kAssertMsgBox = 0x10;
inline constexpr uint64_t kAssertAbort = 0x20;
inline constexpr uint64_t kAssertStack = 0x40;
inline constexpr uint64_t kAssertIgnore = ~uint64_t{0};
inline constexpr uint64_t kAssertDefault = kAssertLog | kAssertDebug | kAssertEvent | kAssertStack;

// The mode of this process (reads the configuration on first use).
uint64_t SafeAssertMode();

// Raises a breakpoint trap: stops in an attached debugger; without one the
// process is killed by SIGTRAP.
void BreakpointTrap();

}  // namespace Detail

}  // namespace Common

#endif  // COMMON_SAFE_ASSERT_H_
