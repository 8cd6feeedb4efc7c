#include "common/logging_bind.h"

#include <atomic>
#include <cstdint>

#include "common/error.h"
#include "common/runtime/host_libraries.h"
#include "common/trace.h"

namespace Logging {
namespace {

// The number of Binds alive. Only the Bind that finds it 0 registers.
// Relaxed: Binds are made and destroyed at add-on set-up and tear-down, on
// one thread at a time; the count only decides which one registers.
constinit std::atomic<int> bindCount{0};

}  // namespace

Bind::Bind() {
  if (bindCount.fetch_add(1, std::memory_order_relaxed) == 0) {
    Common::RegisterTraceLogic(this);
    registered_ = 1;
  }
}

Bind::~Bind() {
  if (registered_ != 0) Common::UnregisterTraceLogic(this);
  // The count goes down again so that a Bind made after every earlier one is
  // gone registers (a count that only grew would leave such a Bind inert and
  // drop its records silently).
  bindCount.fetch_sub(1, std::memory_order_relaxed);
}

void Bind::TextRecordWithContext(void* context, int32_t level, uint16_t module, uint16_t case_,
                                 const char16_t* text) {
  const LoggingTracer* tracer = Logging_GetTracer();
  tracer->TraceText(tracer, context, level, module, case_, text);
}

void Bind::ExtendedTextRecordWithContext(void* context, int32_t level, uint16_t module,
                                         uint16_t case_, const char16_t* text, uint64_t value64,
                                         uint32_t value32) {
  const LoggingTracer* tracer = Logging_GetTracer();
  tracer->TraceTextEx(tracer, context, level, module, case_, text, value64, value32);
}

void Bind::ErrorRecordWithContext(void* context, int32_t level, const Common::Error& error) {
  const LoggingTracer* tracer = Logging_GetTracer();
  tracer->TraceError(tracer, context, level, &error);
}

bool Bind::WantsAllLevels() const { return true; }

}  // namespace Logging
