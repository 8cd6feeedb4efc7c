// The tracer table of the liblogging.so stand-in and the record store behind
// LoggingControl.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>
#include <utility>

#include "common/error.h"
#include "common/runtime/host_libraries.h"
#include "host/logging/logging_control.h"

namespace LoggingControl {
namespace {

// The store lives until the process ends and is never destroyed, so records
// traced by exit-time code of other modules still find it.
struct State {
  // Guards `records`. Never held while calling out.
  std::mutex recordsMutex;
  std::vector<Record> records;  // Guarded by recordsMutex.
  // Held for the whole of a sink call, so calls are serialised and SetSink
  // can wait for a call in progress.
  std::mutex sinkMutex;
  RecordSink sink;  // Guarded by sinkMutex.
  // Relaxed: the flag orders nothing else; a record racing with the switch
  // may or may not be echoed.
  std::atomic<bool> echo{true};
  // Records that could not be kept for lack of memory. Relaxed: a lone
  // count.
  std::atomic<size_t> dropped{0};
};

State& GetState() {
  static State* const state = new State;
  return *state;
}

void Deliver(Record record) {
  State& state = GetState();
  if (state.echo.load(std::memory_order_relaxed)) {
    // One fputs per record: stdio locks the stream per call, so lines from
    // different threads do not interleave.
    const std::string line = FormatRecordLine(record) + "\n";
    std::fputs(line.c_str(), stderr);
  }
  {
    std::lock_guard<std::mutex> lock(state.sinkMutex);
    if (state.sink) state.sink(record);
  }
  std::lock_guard<std::mutex> lock(state.recordsMutex);
  state.records.push_back(std::move(record));
}

Record MakeTextRecord(RecordKind kind, void* context, int32_t level, uint16_t module,
                      uint16_t case_, const char16_t* text) {
  Record record;
  record.kind = kind;
  record.context = context;
  record.level = level;
  record.module = module;
  record.case_ = case_;
  if (text != nullptr) record.text = text;
  return record;
}

// A logging library never throws into the code that traces: a record that
// cannot be built or kept for lack of memory is dropped and counted.
void Drop() { GetState().dropped.fetch_add(1, std::memory_order_relaxed); }

void TraceText(const LoggingTracer*, void* context, int32_t level, uint16_t module, uint16_t case_,
               const char16_t* text) noexcept {
  try {
    Deliver(MakeTextRecord(RecordKind::kText, context, level, module, case_, text));
  } catch (const std::bad_alloc&) {
    Drop();
  }
}

void TraceTextEx(const LoggingTracer*, void* context, int32_t level, uint16_t module,
                 uint16_t case_, const char16_t* text, uint64_t value64,
                 uint32_t value32) noexcept {
  try {
    Record record = MakeTextRecord(RecordKind::kExtendedText, context, level, module, case_, text);
    record.value64 = value64;
    record.value32 = value32;
    Deliver(std::move(record));
  } catch (const std::bad_alloc&) {
    Drop();
  }
}

// Reads the chain through each node's own operations only. The caller holds
// the error for the duration of the call, so the chain stays alive and no
// references are taken.
void DeliverError(void* context, int32_t level, const Common::Error* error) {
  Record record;
  record.kind = RecordKind::kError;
  record.context = context;
  record.level = level;
  const Common::ErrorNode* node = error == nullptr ? nullptr : error->GetNode();
  if (node != nullptr) {
    record.module = static_cast<uint16_t>(node->code >> 16);
    record.case_ = static_cast<uint16_t>(node->code & 0xFFFF);
  }
  for (; node != nullptr; node = node->next) {
    ErrorLink link;
    link.code = node->code;
    node->ops->GetMessage(node, link.message);
    link.tagCode = node->tag.code;
    if (node->tag.file != nullptr) link.file = node->tag.file;
    if (node->tag.function != nullptr) link.function = node->tag.function;
    link.line = node->tag.line;
    record.chain.push_back(std::move(link));
  }
  Deliver(std::move(record));
}

void TraceError(const LoggingTracer*, void* context, int32_t level,
                const Common::Error* error) noexcept {
  try {
    DeliverError(context, level, error);
  } catch (const std::bad_alloc&) {
    Drop();
  }
}

const LoggingTracer kTracer = {nullptr, nullptr, TraceText, TraceTextEx, TraceError};

}  // namespace

void SetSink(RecordSink sink) {
  RecordSink previous;
  {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.sinkMutex);
    previous = std::exchange(state.sink, std::move(sink));
  }
  // `previous` is destroyed here, outside the lock, in case its captures
  // trace or take records when they go.
}

std::vector<Record> TakeRecords() {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.recordsMutex);
  return std::exchange(state.records, {});
}

size_t DroppedRecordCount() { return GetState().dropped.load(std::memory_order_relaxed); }

void SetStandardErrorEcho(bool enabled) {
  GetState().echo.store(enabled, std::memory_order_relaxed);
}

}  // namespace LoggingControl

extern "C" const LoggingTracer* Logging_GetTracer(void) { return &LoggingControl::kTracer; }
