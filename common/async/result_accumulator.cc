// The tracing result accumulator.
#include "common/async/result_accumulator.h"

#include "common/trace.h"

namespace Async {
namespace {

BarrierDebugTracer barrierDebugTracer;

}  // namespace

void BarrierDebugTracer::Accumulate(const Common::Error& result) {
  // A failure is traced but neither kept nor returned, so a caller that must react checks the
  // result itself.
  if (result.IsFailure()) Common::TraceError(Common::kTraceLevelBackgroundFailure, result);
}

// The object has static storage, so callers must not delete it.
BarrierDebugTracer& BarrierDebugTracer::Instance() noexcept { return barrierDebugTracer; }

}  // namespace Async
