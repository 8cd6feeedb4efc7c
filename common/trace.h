// Tracing: how the library reports what it does not return.
//
// Failed background jobs, failed shutdowns, safe assertions and stack logs go
// out as trace records. The library writes no logs itself: every record is
// handed to a process-wide dispatcher, which passes it on to each registered
// Common::TraceLogic. The one trace logic the add-on registers is
// Logging::Bind (common/logging_bind.h), which feeds the host's logging
// library.
//
//   Common::TraceError(Common::kTraceLevelFailure, error);
//   Common::TraceText(Common::kTraceLevelStackLog, 0, 0, u"Stack logging from 'x'");
//
// A record passes the library-wide threshold (GetTraceThreshold, 2 unless the
// host sets another one) when its level is greater than or equal to it.
// Records below the threshold reach only trace logics whose WantsAllLevels
// returns true.
//
// The levels the library traces at are the kTraceLevel constants below.
//
// Threading: records may be traced from any thread at any time. Registration
// and unregistration are not synchronised with dispatch: they happen while the
// add-on is set up or torn down, when no records are traced. Tracing never
// reports a failure: without a dispatcher, or with an empty one, the record is
// dropped.
#ifndef COMMON_TRACE_H_
#define COMMON_TRACE_H_

#include <cstdint>

#include "common/error.h"
#include "common/non_copyable.h"

namespace Common {

// The levels of the library's records, lowest first.
// A failed soft shutdown of a job pool; failures seen by the barrier tracer.
inline constexpr int32_t kTraceLevelBackgroundFailure = 1;
// Stack logs.
inline constexpr int32_t kTraceLevelStackLog = 2;
// A failing job result that no handler receives.
inline constexpr int32_t kTraceLevelUnhandledResult = 3;
// Failures of jobs, of their finishing and notification; counter failures.
inline constexpr int32_t kTraceLevelFailure = 4;
// Safe assertions and their stack dumps (module 0, case 27).
inline constexpr int32_t kTraceLevelAssertion = 5;

// A receiver of trace records. The order of the virtual operations is shared
// with the host and must not change. The context-free operations forward to
// their context forms with a null context; the library passes a null context
// for every record it makes.
//
// A trace logic is called on whatever thread traces; implementations must be
// safe for concurrent calls. Text pointers are valid only during the call.
class TraceLogic : private NonCopyable {
 public:
  virtual ~TraceLogic();

  // A text record: level, module and case, and zero-terminated UTF-16 text.
  virtual void TextRecord(int32_t level, uint16_t module, uint16_t case_, const char16_t* text);
  virtual void TextRecordWithContext(void* context, int32_t level, uint16_t module, uint16_t case_,
                                     const char16_t* text) = 0;

  // A text record with two more values that are passed on unchanged.
  virtual void ExtendedTextRecord(int32_t level, uint16_t module, uint16_t case_,
                                  const char16_t* text, uint64_t value64, uint32_t value32);
  virtual void ExtendedTextRecordWithContext(void* context, int32_t level, uint16_t module,
                                             uint16_t case_, const char16_t* text, uint64_t value64,
                                             uint32_t value32) = 0;

  // An error record. `error` is valid only during the call; copy it to keep it.
  virtual void ErrorRecord(int32_t level, const Error& error);
  virtual void ErrorRecordWithContext(void* context, int32_t level, const Error& error) = 0;

  // True to receive records of every level whatever the threshold. The
  // default is false.
  virtual bool WantsAllLevels() const;
};

// Sends a text record with a null context to the registered trace logics.
// `text` must be zero-terminated; it is not kept after the call.
void TraceText(int32_t level, uint16_t module, uint16_t case_, const char16_t* text);

// Sends an error record with a null context to the registered trace logics.
// Trace logics see the error with its code's upper and lower 16 bits as
// module and case. This is what "traced at level N" means for an error.
void TraceError(int32_t level, const Error& error);

// Adds `logic` to the dispatcher's set, creating the dispatcher on the first
// registration. Registering a logic twice leaves one entry. `logic` must not
// be null and must stay alive until it is unregistered. Not thread-safe: call
// only while no records are traced (set-up).
void RegisterTraceLogic(TraceLogic* logic);

// Removes `logic` from the set; the last removal deletes the dispatcher. Does
// nothing for a logic that is not registered. Not thread-safe: call only while
// no records are traced (tear-down).
void UnregisterTraceLogic(TraceLogic* logic);

// The library-wide trace threshold: 2 when the library is loaded, replaced by
// the value the host passes to the add-on. May be read and set from any
// thread; a record traced while it changes sees either value.
int32_t GetTraceThreshold();
void SetTraceThreshold(int32_t threshold);

namespace Detail {

// True while a dispatcher exists (some trace logic is registered). For tests.
bool HasTraceDispatcher();

}  // namespace Detail

}  // namespace Common

#endif  // COMMON_TRACE_H_
