// Async::Action: a unit of asynchronous work, started by Perform.
//
//   // Sends a patch to the host's object registry, as Dml::Actions::Update
//   // does (dml/write_actions.h).
//   class WriteAction : public Async::Action {
//    public:
//     struct Units {
//       Por::View::SafeUnitHolder key;
//       Por::View::SafeUnitHolder patch;
//     };
//     WriteAction(Dml::ObjectRegistry& registry, Units units)
//         : registry_(registry), units_(std::move(units)) {}
//     std::shared_ptr<Async::Job> Perform(Async::ActionHandler& handler) override {
//       // The registry reads the units until its job completes, when this
//       // action may be long gone: they are bound to the job pointer, in a
//       // block taken before the registry is called (bind_to_job.h).
//       Async::PreparedBinding<Units> binding(units_);   // may throw std::bad_alloc
//       return binding.Bind(   // returns at once
//           registry_.Update(units_.key.GetUnit(), units_.patch.GetUnit(), handler));
//     }
//    private:
//     Dml::ObjectRegistry& registry_;
//     const Units units_;
//   };
//
// (tests/docs/header_examples_test.cc compiles and runs this example.)
//
// Contract:
// - Perform starts the work and returns at once with a shared pointer to the
//   started job, or null. It does not wait for the work.
// - The handler receives the result exactly once (Async::ActionHandler),
//   possibly before Perform returns and on any thread. When Perform throws,
//   the handler must not be called after the throw: the thrown failure is
//   the run's result, and replaces one that arrived before.
// - Perform may throw a Common::Error when the work cannot be started; the
//   job control turns it into the run's result. A std::bad_alloc becomes the
//   out-of-memory error 0xFFF2 the same way. Other exceptions are not caught
//   anywhere.
// - The action object only has to live until Perform returns; whatever the
//   running work needs later it must keep itself, bound to the job pointer
//   it returns (Async::PreparedBinding, bind_to_job.h).
//
// Nothing in the async framework starts threads: the work belongs to whoever
// implements the action, and results arrive on that party's threads.
//
// The order of the virtual operations is fixed: destructor pair, Perform.
#ifndef COMMON_ASYNC_ACTION_H_
#define COMMON_ASYNC_ACTION_H_

#include <memory>

#include "common/async/action_handler.h"
#include "common/async/job.h"
#include "common/non_copyable.h"

namespace Async {

class Action : private Common::NonCopyable {
 public:
  virtual ~Action() = default;

  // Starts the work; `handler` is kept by reference until it has been
  // called. Returns the started job, or null.
  virtual std::shared_ptr<Job> Perform(ActionHandler& handler) = 0;
};

}  // namespace Async

#endif  // COMMON_ASYNC_ACTION_H_
