// Async::DelegatingActionHandler: a handler that processes a job's result and
// forwards it to another handler, its delegate.
//
// Handlers are chained in front of an action (Async::PerformWithHandler):
// the job reports to the first handler of the chain, which processes the
// result and passes it on, and so on up to the final handler:
//
//   auto filter = Async::MakeResultProcessingHandler(&DropAlreadyExists, 0x00F20007);
//   std::shared_ptr<Async::Job> job =
//       Async::PerformWithHandler(registerAction, filter, finalHandler);
//
// The delegate is not owned; it is null after construction and set exactly
// once, by whatever links the chain, before the job can complete. A handler
// whose delegate is still null when a result arrives raises the safe
// assertion "Handler && \"Invalid Delegating Action Handler state.\"" and
// drops the result.
//
// Thread safety: Completed may run on any thread, possibly while Perform of
// the same job is still running on another; the handler keeps no mutable
// state beyond the delegate, which is set before the job starts.
//
// The order of the virtual operations is fixed: destructor pair, Completed,
// ProcessResult.
#ifndef COMMON_ASYNC_DELEGATING_ACTION_HANDLER_H_
#define COMMON_ASYNC_DELEGATING_ACTION_HANDLER_H_

#include "common/async/action_handler.h"
#include "common/error.h"

namespace Async {

class DelegatingActionHandler : public ActionHandler {
 public:
  // Processes `result` with ProcessResult and calls Completed of the
  // delegate with the processed result. A Common::Error thrown by
  // ProcessResult becomes the processed result, with `result` set as its
  // cause. Other exceptions propagate. A Common::Error thrown by the
  // delegate propagates to the caller.
  void Completed(const Common::Error& result) override;

  // Returns the result to forward. The default returns a copy of `result`.
  // May throw a Common::Error (see Completed).
  virtual Common::Error ProcessResult(const Common::Error& result);

  // Sets the handler that receives the processed result. Not owned: it must
  // stay alive until Completed has been called. Called once, before the job
  // this handler serves is started.
  void SetDelegate(ActionHandler* handler) noexcept { delegate = handler; }
  ActionHandler* GetDelegate() const noexcept { return delegate; }

 private:
  ActionHandler* delegate = nullptr;
};

}  // namespace Async

#endif  // COMMON_ASYNC_DELEGATING_ACTION_HANDLER_H_
