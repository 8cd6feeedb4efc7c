// Async::Job: the running work of a started action.
//
// Async::Action::Perform returns a shared pointer to the job it started (or
// null when there is nothing to stand for). The job describes itself, has an
// identifier, and can be asked to stop:
//
//   std::shared_ptr<Async::Job> job = pool.Perform(action, handler);
//   ...
//   if (job != nullptr) job->Cancel();   // the handler still gets a result
//
// Cancel is a request: the job still reports exactly one result through the
// handler it was started with, usually a failure whose chain holds a
// cancellation-like code (0x00F90002), but it may also finish normally if
// the request came too late. Cancelling a job that has already completed
// does nothing.
//
// Copies of a job pointer may be held and released on any thread; whoever
// holds one keeps the job object (not the work) alive. Cancel, Describe and
// GetId may be called from any thread.
//
// Table of virtual operations: destructor pair, Describe, GetId, Cancel.
//
// Part of the host contract (cmake/HostContract.cmake): fixed layout.
#ifndef COMMON_ASYNC_JOB_H_
#define COMMON_ASYNC_JOB_H_

#include "common/async/descriptive_entity.h"

namespace Async {

class Job : public DescriptiveEntity {
 public:
  // Asks the job to stop. Never throws a failure of its own; the outcome
  // arrives through the job's handler.
  virtual void Cancel() = 0;
};

}  // namespace Async

#endif  // COMMON_ASYNC_JOB_H_
