// Control of the liblogging.so stand-in, for test hosts.
//
// The stand-in's tracer table (Logging_GetTracer) turns every record it
// receives into a LoggingControl::Record: the record's fields copied, and for
// an error record the codes and messages of its whole cause chain, read
// through each node's own operations (the host never calls the add-on's
// functions). Each record is then
//   - kept, until TakeRecords moves the kept records out;
//   - passed to the installed sink, if any;
//   - written as one line to standard error, unless the echo is switched off.
//
//   LoggingControl::SetStandardErrorEcho(false);
//   ... drive the add-on ...
//   for (const LoggingControl::Record& record : LoggingControl::TakeRecords()) ...
//
// A record that cannot be built or kept for lack of memory is dropped (and
// counted, DroppedRecordCount): the tracer table never throws into the code
// that traces. Kept records are not bounded: a long-running test host should take them
// from time to time.
//
// Thread safety: records may arrive from any thread; every function here may
// be called from any thread.
#ifndef HOST_LOGGING_LOGGING_CONTROL_H_
#define HOST_LOGGING_LOGGING_CONTROL_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace LoggingControl {

enum class RecordKind { kText, kExtendedText, kError };

// One node of an error record's cause chain, first node first.
struct ErrorLink {
  uint32_t code = 0;
  std::u16string message;
  // The node's line tag, copied (the texts live in the module that made the
  // node, which may be unloaded before the record is read); empty texts
  // when the tag has none.
  uint64_t tagCode = 0;
  std::string file;
  std::string function;
  uint32_t line = 0;
};

struct Record {
  RecordKind kind = RecordKind::kText;
  void* context = nullptr;
  int32_t level = 0;
  // For error records the upper and lower 16 bits of the first code; 0 and 0
  // when the record carries Success.
  uint16_t module = 0;
  uint16_t case_ = 0;
  // Text records: the text (a null text reads as empty). Error records: empty.
  std::u16string text;
  // Extended text records only; 0 otherwise.
  uint64_t value64 = 0;
  uint32_t value32 = 0;
  // Error records only: the chain of codes and messages; empty for Success.
  std::vector<ErrorLink> chain;
};

// Receives each record on the thread that traced it. Calls are serialised.
// The sink may call TakeRecords and SetStandardErrorEcho, but not SetSink.
using RecordSink = std::function<void(const Record& record)>;

// Installs `sink` (an empty function removes it). Waits for a sink call in
// progress, so that once SetSink returns the previous sink is not called
// again.
void SetSink(RecordSink sink);

// Moves out all records kept since the last call, oldest first.
std::vector<Record> TakeRecords();

// The records dropped for lack of memory since the process started.
size_t DroppedRecordCount();

// Switches the one-line echo of each record to standard error on or off
// (on by default).
void SetStandardErrorEcho(bool enabled);

// Formats `record` as the line the echo writes, in UTF-8 and without the
// line end, for example
//   trace L4 024F:0003 error 0x024F0003 "The counter service ..." <- 0x00F90002 "..."
//   trace L5 0000:001B text "assertion failed"
//   trace L2 0000:0001 text "stack" 0x0000000000000010 7
// Line ends, quotes, backslashes and other control characters in texts are
// escaped, so that a record is always one line, and so are the characters
// that change how a line displays (bidirectional and zero-width format
// characters, host/logging/layout_controls.h), as "\u{NNNN}". The format is meant for
// people reading test output; tests should check Record fields instead.
std::string FormatRecordLine(const Record& record);

struct RecordLineOptions {
  // Adds each error node's line tag after its message:
  //   0x024F0004 "..." @ statistics/counter_service/impl/counter_service_component:StartOrTrace:45
  bool tags = false;
  // 0: no bound. Otherwise the messages of a longer line are cut, inside
  // their quotes, so that the line takes at most this many bytes: every
  // message is given the same width at most, the largest that fits, so
  // short messages stay whole and the long ones share the rest. A cut
  // message ends with " ...[N bytes cut]" (N the bytes of the escaped
  // message left out) and is cut at a character, never inside an escape.
  // The head, each node's code and line tag and the values of a text record
  // are never cut: the line is longer than the bound only when they and the
  // notes alone are.
  size_t maxBytes = 0;
};

// FormatRecordLine with the options above.
std::string FormatRecordLine(const Record& record, const RecordLineOptions& options);

}  // namespace LoggingControl

#endif  // HOST_LOGGING_LOGGING_CONTROL_H_
