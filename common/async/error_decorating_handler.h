// Handlers that receive a job's result only to report its failure:
// Async::ErrorDecoratingHandler and its tracing form, Async::ErrorTracingHandler.
//
// An error-decorating handler ignores Success and every failure that is an
// expected end of a job (its chain holds a cancellation-like code: 0x00F90002,
// 0x00F9000A or 0x00F90017, at any depth). Any other failure is passed
// through the decorator, when one is set, and handed to HandleError. The
// decorator lets the party that started the job wrap the failure into an
// error of its own, for example one that names what the job was for:
//
//   auto handler = std::make_shared<Async::ErrorTracingHandler>(
//       [names](const Common::Error& failure) {
//         Common::Error error = MakeUpdateFailedError(names);   // 0x024F0003
//         error.SetCause(failure);
//         return error;
//       });
//   pool.Perform(updateAction, handler);   // nobody waits for the result
//
// An error-tracing handler traces the decorated failure at level 4. It is
// the handler for jobs whose result nobody waits for.
//
// Thread safety: Completed runs on whatever thread completes the job; the
// handlers keep no mutable state. The decorator is called on that thread and
// must be safe there; it may throw a Common::Error, which propagates out of
// Completed (the job control or job pool that called it traces it).
//
// The order of the virtual operations is fixed: destructor pair, Completed,
// HandleError.
#ifndef COMMON_ASYNC_ERROR_DECORATING_HANDLER_H_
#define COMMON_ASYNC_ERROR_DECORATING_HANDLER_H_

#include <functional>
#include <utility>

#include "common/async/action_handler.h"
#include "common/error.h"

namespace Async {

class ErrorDecoratingHandler : public ActionHandler {
 public:
  using Decorator = std::function<Common::Error(const Common::Error&)>;

  // `decorator` may be empty: failures are then handed on as they are.
  explicit ErrorDecoratingHandler(Decorator decorator = {}) : decorator(std::move(decorator)) {}

  // Does nothing for Success and for cancellation-like failures; otherwise
  // calls HandleError with the decorated failure.
  void Completed(const Common::Error& result) override;

  // Receives the decorated failure (never Success unless the decorator
  // returned Success).
  virtual void HandleError(const Common::Error& error) = 0;

 private:
  const Decorator decorator;
};

class ErrorTracingHandler : public ErrorDecoratingHandler {
 public:
  using ErrorDecoratingHandler::ErrorDecoratingHandler;

  // Traces `error` at level 4 if it is a failure.
  void HandleError(const Common::Error& error) override;
};

}  // namespace Async

#endif  // COMMON_ASYNC_ERROR_DECORATING_HANDLER_H_
