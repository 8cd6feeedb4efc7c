// The errors of the async framework: the codes of its module (0x00F9), the
// test for cancellation-like failures, the traced error node kind, and the
// well-known errors published once per process.
//
// Cancellation-like codes (0x00F90002 job cancelled, 0x00F9000A, 0x00F90017
// job refused at shutdown) mark the expected end of a job. A failure whose
// chain holds one of them at any depth is dropped silently by every tracing
// path (the error-tracing handler, the job pool's result routing and its
// soft shutdown):
//
//   if (result.IsFailure() && !Async::HasCancellationLikeCode(result)) {
//     Common::TraceError(Common::kTraceLevelFailure, result);
//   }
//
// Traced errors: the errors the framework builds for its own failures
// (exceptions described by an operation description, a second shutdown, a
// failed soft shutdown) are nodes of a kind of their own. Such a node is the
// UTF-16 message node with one more field, at offset 80, the 64-bit trace
// level 1: its fixed part is 88 bytes and inline text starts at offset 88. It
// answers the integer parameter "TraceLevel" with that field, the narrow
// parameter "$module" like every node of the library, and lists its
// parameters as "TraceLevel,$module".
//
// Thread safety: everything here may be used from any thread.
#ifndef COMMON_ASYNC_ERROR_H_
#define COMMON_ASYNC_ERROR_H_

#include <atomic>
#include <cstdint>

#include "common/error.h"
#include "common/line_tag.h"
#include "common/string.h"

namespace Async {

// No result yet (the initial result of a job control); also a second
// Shutdown of a job registry.
inline constexpr uint32_t kNoResultYet = 0x00F90001;
// The job was cancelled.
inline constexpr uint32_t kJobCancelled = 0x00F90002;
// Not raised by the library; well-known to the host.
inline constexpr uint32_t kWellKnown03 = 0x00F90003;
// A failure inside a described context: message and tag are the context's
// Description, the failure is the cause.
inline constexpr uint32_t kFailureInContext = 0x00F90004;
// An exception described by an operation description: a Common::Error
// (the cause), a standard exception, an exception of another type.
inline constexpr uint32_t kOperationError = 0x00F90006;
inline constexpr uint32_t kOperationStdException = 0x00F90007;
inline constexpr uint32_t kOperationUnknownException = 0x00F90008;
// Not raised by the library; cancellation-like: failures carrying it are
// not traced.
inline constexpr uint32_t kJobAbandoned = 0x00F9000A;
// Not raised by the library; well-known to the host.
inline constexpr uint32_t kWellKnown0E = 0x00F9000E;
inline constexpr uint32_t kWellKnown0F = 0x00F9000F;
// Delivering a job's result to its client failed.
inline constexpr uint32_t kResultDeliveryFailed = 0x00F90011;
// The soft shutdown of a job pool failed.
inline constexpr uint32_t kSoftShutdownFailed = 0x00F90014;
// A job result has no handler to receive it.
inline constexpr uint32_t kNoResultHandler = 0x00F90015;
// The job was refused because its registry is shutting down.
inline constexpr uint32_t kJobRefused = 0x00F90017;

// The trace level a traced node carries.
inline constexpr int64_t kTracedNodeLevel = 1;
// Size of the fixed part of a traced node; inline text starts here.
inline constexpr uint32_t kTracedNodeSize = 88;

// True for 0x00F90002, 0x00F9000A and 0x00F90017.
constexpr bool IsCancellationLikeCode(uint32_t code) {
  return code == kJobCancelled || code == kJobAbandoned || code == kJobRefused;
}

// True when some node of `error`'s chain has a cancellation-like code.
// False for Success.
bool HasCancellationLikeCode(const Common::Error& error) noexcept;

// True when some node of `error`'s chain has `code`. False for Success.
bool ChainHasCode(const Common::Error& error, uint32_t code) noexcept;

// Returns a traced error (see the file comment) with `code`, `text` and
// `tag`. A null text, or one inside the loaded text bundle, is referenced
// (the node is 88 bytes); any other text is copied inline. A code of 0 gives
// Success. Never throws: when the node cannot be allocated the error holds
// the out-of-memory node.
Common::Error MakeTracedError(uint32_t code, const char16_t* text,
                              const Common::LineTag& tag) noexcept;
inline Common::Error MakeTracedError(uint32_t code, const Common::String& text,
                                     const Common::LineTag& tag) noexcept {
  return MakeTracedError(code, text.c_str(), tag);
}

// A well-known async error: one shared Common::Error per code, made on the
// first Get and kept until the library is unloaded. The error carries the
// text of `messageId` from the text bundle (none when the identifier is 0 or
// no bundle is loaded at the first Get) and the tag of common/async/error,
// function "Get", line 41.
//
// Get is lock-free and may be called from any thread; two threads racing on
// the first Get both receive the one error that was published (the loser's
// allocation is undone).
class WellKnownError {
 public:
  constexpr WellKnownError(uint32_t code, uint32_t messageId) noexcept
      : code_(code), messageId_(messageId) {}
  // Releases the published error (at library unload).
  ~WellKnownError();
  WellKnownError(const WellKnownError&) = delete;
  WellKnownError& operator=(const WellKnownError&) = delete;

  // Returns the shared error of this record, making and publishing it on
  // first use. The reference stays valid until the library is unloaded.
  const Common::Error& Get() noexcept;

  uint32_t GetCode() const noexcept { return code_; }

 private:
  const uint32_t code_;
  const uint32_t messageId_;  // 0: no message
  std::atomic<Common::Error*> published_{nullptr};
};

// The six well-known errors of the library.
namespace WellKnownErrors {
extern constinit WellKnownError noResultYet;   // 0x00F90001, message 11456
extern constinit WellKnownError jobCancelled;  // 0x00F90002, message 11452
extern constinit WellKnownError jobAbandoned;  // 0x00F9000A
extern constinit WellKnownError wellKnown03;   // 0x00F90003
extern constinit WellKnownError wellKnown0E;   // 0x00F9000E
extern constinit WellKnownError wellKnown0F;   // 0x00F9000F
}  // namespace WellKnownErrors

}  // namespace Async

#endif  // COMMON_ASYNC_ERROR_H_
