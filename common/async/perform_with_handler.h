// Async::PerformWithHandler: performs an action with a delegating handler in
// front of the final handler.
//
// The job reports to the delegating handler, which processes the result and
// forwards it to the final handler (delegating_action_handler.h). The
// delegating handler is kept alive as long as the returned job pointer:
//
//   auto filter = Async::MakeResultProcessingHandler(&DropCode, kAlreadyExists);
//   std::shared_ptr<Async::Job> job = Async::PerformWithHandler(action, filter, handler);
//
// Async::HandledAction makes such a pair an action of its own, so that
// chains nest: performing it performs its inner action (which may itself be
// a HandledAction) with its handler in front of the handler it is given.
//
// Thread safety: as for the action performed.
#ifndef COMMON_ASYNC_PERFORM_WITH_HANDLER_H_
#define COMMON_ASYNC_PERFORM_WITH_HANDLER_H_

#include <memory>
#include <utility>

#include "common/async/action.h"
#include "common/async/bind_to_job.h"
#include "common/async/delegating_action_handler.h"

namespace Async {

// Sets the delegate of `handler` to `final`, performs `action` with
// `handler`, and returns the job bound to a shared copy of `handler`: the
// job reports to `handler`, so whoever keeps the job pointer until the job
// has reported (a job control does) keeps `handler` alive for it. The
// binding's memory is taken before the action is performed, so that a
// started job is always bound: when it cannot be had, std::bad_alloc is
// thrown and nothing is performed. With a null `handler`, performs `action`
// with `final` and returns the job as it is. `final` must stay alive until
// it has been called. What Perform throws propagates (the delegate stays
// set).
inline std::shared_ptr<Job> PerformWithHandler(
    Action& action, const std::shared_ptr<DelegatingActionHandler>& handler, ActionHandler& final) {
  if (handler == nullptr) return action.Perform(final);
  PreparedBinding<std::shared_ptr<DelegatingActionHandler>> binding(handler);
  handler->SetDelegate(&final);
  return binding.Bind(action.Perform(*handler));
}

// An action performed with a delegating handler in front of the handler it
// is given. Neither the inner action nor the handler is owned by copy: the
// inner action must live until Perform returns; the handler is shared.
class HandledAction : public Action {
 public:
  HandledAction(Action& inner, std::shared_ptr<DelegatingActionHandler> handler) noexcept
      : inner_(inner), handler_(std::move(handler)) {}

  std::shared_ptr<Job> Perform(ActionHandler& final) override {
    return PerformWithHandler(inner_, handler_, final);
  }

 private:
  Action& inner_;
  const std::shared_ptr<DelegatingActionHandler> handler_;
};

}  // namespace Async

#endif  // COMMON_ASYNC_PERFORM_WITH_HANDLER_H_
