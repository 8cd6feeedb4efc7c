// Async::ActionHandler: the receiver of the one result of a started job.
//
// An action is started by Async::Action::Perform with a handler; later, on
// whatever thread finishes the work, the handler's Completed receives the
// result as one Common::Error value: Success, or a failure.
//
//   class Done : public Async::ActionHandler {
//    public:
//     void Completed(const Common::Error& result) override {
//       if (result.IsFailure()) Common::TraceError(Common::kTraceLevelFailure, result);
//     }
//   };
//
// Contract:
// - Completed is called exactly once per started job, possibly before the
//   Perform that started the job has returned, and on any thread.
// - The handler must stay alive until its Completed has been called; the
//   party that started the job keeps it (the job pool keeps a client's
//   handler through the shared pointer it was given).
// - Completed may throw a Common::Error; the party that calls it catches and
//   traces it (the job control and the job pool do). Other exceptions are
//   not caught anywhere.
//
// Table of virtual operations: destructor pair, Completed.
//
// Part of the host contract (cmake/HostContract.cmake): fixed layout.
#ifndef COMMON_ASYNC_ACTION_HANDLER_H_
#define COMMON_ASYNC_ACTION_HANDLER_H_

#include "common/error.h"
#include "common/non_copyable.h"

namespace Async {

class ActionHandler : private Common::NonCopyable {
 public:
  virtual ~ActionHandler() = default;

  // Receives the result of the job. `result` is valid only during the call;
  // copy it to keep it.
  virtual void Completed(const Common::Error& result) = 0;
};

}  // namespace Async

#endif  // COMMON_ASYNC_ACTION_HANDLER_H_
