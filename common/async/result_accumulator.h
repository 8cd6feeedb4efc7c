// Async::ResultAccumulator: a receiver of results collected from several
// jobs, and the library's tracing one, Async::BarrierDebugTracer.
//
//   Async::BarrierDebugTracer::Instance().Accumulate(result);   // traced at
//                                                               // level 1 if failed
//
// The order of the virtual operations is fixed: destructor pair, Accumulate.
// Thread safety: BarrierDebugTracer keeps no state; Accumulate may be called
// from any thread.
#ifndef COMMON_ASYNC_RESULT_ACCUMULATOR_H_
#define COMMON_ASYNC_RESULT_ACCUMULATOR_H_

#include "common/error.h"
#include "common/non_copyable.h"

namespace Async {

class ResultAccumulator : private Common::NonCopyable {
 public:
  virtual ~ResultAccumulator() = default;
  virtual void Accumulate(const Common::Error& result) = 0;
};

class BarrierDebugTracer : public ResultAccumulator {
 public:
  // Traces `result` at level 1 if it is a failure.
  void Accumulate(const Common::Error& result) override;

  // The library's one instance, made when it is loaded.
  static BarrierDebugTracer& Instance() noexcept;
};

}  // namespace Async

#endif  // COMMON_ASYNC_RESULT_ACCUMULATOR_H_
