// Async::Detail::ResultProcessingHandler: a delegating handler whose
// processing is a stored callable.
//
// The library binds plain functions of the form
//   Common::Error Filter(uint32_t value, const Common::Error& result);
// with the value fixed at creation, for example to turn one expected error
// code into Success before the result reaches the final handler:
//
//   Common::Error DropCode(uint32_t code, const Common::Error& result) {
//     return result.GetCode() == code ? Common::Error() : result;
//   }
//   std::shared_ptr<Async::DelegatingActionHandler> handler =
//       Async::MakeResultProcessingHandler(&DropCode, 0x017E0005);
//
// A Common::Error thrown by the callable is forwarded with the received
// result as its cause (Async::DelegatingActionHandler::Completed).
//
// Thread safety: as for Async::DelegatingActionHandler; the callable is
// called on the thread that completes the job and must be safe there.
#ifndef COMMON_ASYNC_RESULT_PROCESSING_HANDLER_H_
#define COMMON_ASYNC_RESULT_PROCESSING_HANDLER_H_

#include <cstdint>
#include <memory>
#include <utility>

#include "common/async/delegating_action_handler.h"
#include "common/error.h"

namespace Async {
namespace Detail {

// `F` is callable as Common::Error(const Common::Error&).
template <typename F>
class ResultProcessingHandler : public DelegatingActionHandler {
 public:
  explicit ResultProcessingHandler(F function) : function_(std::move(function)) {}

  // Returns the stored callable applied to `result`.
  Common::Error ProcessResult(const Common::Error& result) override { return function_(result); }

 private:
  F function_;
};

// A plain function with its first argument bound at creation.
class BoundResultFunction {
 public:
  using Function = Common::Error (*)(uint32_t value, const Common::Error& result);

  BoundResultFunction(Function function, uint32_t value) noexcept
      : function_(function), value_(value) {}

  Common::Error operator()(const Common::Error& result) const { return function_(value_, result); }

 private:
  Function function_;
  uint32_t value_;
};

}  // namespace Detail

// Returns a handler whose ProcessResult is `function(value, result)`.
// `function` must not be null. Throws std::bad_alloc when out of memory.
inline std::shared_ptr<DelegatingActionHandler> MakeResultProcessingHandler(
    Detail::BoundResultFunction::Function function, uint32_t value) {
  return std::make_shared<Detail::ResultProcessingHandler<Detail::BoundResultFunction>>(
      Detail::BoundResultFunction(function, value));
}

}  // namespace Async

#endif  // COMMON_ASYNC_RESULT_PROCESSING_HANDLER_H_
