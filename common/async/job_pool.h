// Async::JobPool: where a component starts its background actions, and what
// it shuts down before it goes away.
//
// A pool owns no threads and queues nothing: Perform starts each action at
// once on the caller's thread, the pool records every job that has not
// completed, routes each result to the handler the client gave, and a soft
// shutdown refuses new jobs and waits until the recorded ones have completed:
//
//   Async::JobPool pool(kHostTag, "CounterServiceJobPool");
//   pool.Perform(updateAction, std::make_shared<Async::ErrorTracingHandler>());
//   ...
//   pool.SoftShutdown();   // blocks until every job started before it has
//                          // delivered its result
//   // then destroy the pool
//
// What is promised:
// - The client handler's Completed is called exactly once per Perform,
//   possibly before Perform returns (a job that completes inline), on
//   whatever thread completes the job.
// - After SoftShutdown has begun, Perform does not perform its action: the
//   client's handler receives 0x00F90004 (the pool's description) caused by
//   0x00F90017 before Perform returns.
// - When SoftShutdown returns, every job started before it has delivered its
//   result to its client, and the pool may be destroyed at once, even while
//   the threads that completed the last jobs are still returning.
// What is not promised: the order in which the results of different jobs
// arrive, and the threads they arrive on.
//
// Soft shutdown protocol: from the moment SoftShutdown is called, new jobs
// are refused; jobs already running are not cancelled and run to their end;
// the call blocks until the last of them has completed. It may be called only
// on a thread that none of the running jobs needs in order to complete. A
// second SoftShutdown returns at once and traces 0x00F90014 caused by
// 0x00F90001 at level 1.
//
// Failures that reach nobody are traced: a failing result whose client
// handler is null (and no default handler is set) as 0x00F90015 at level 3,
// unless it is cancellation-like; a Common::Error thrown by a client handler
// as 0x00F90011 at level 4 (the job is still unregistered).
//
// Thread safety: Perform may be called from any thread at once; SoftShutdown
// from one thread. No lock of the pool is held while a client's handler, an
// action or a job's Cancel runs; callers must not hold the pool in a state
// they need for their own handler to run (see the soft shutdown protocol).
#ifndef COMMON_ASYNC_JOB_POOL_H_
#define COMMON_ASYNC_JOB_POOL_H_

#include <memory>
#include <string>
#include <utility>

#include "common/async/action.h"
#include "common/async/action_handler.h"
#include "common/async/descriptive_entity_base.h"
#include "common/async/job.h"
#include "common/async/job_registry.h"
#include "common/error.h"
#include "common/line_tag.h"

namespace Async {

// The pool is its registry's completion handler, and nobody else's: it
// derives privately and hands itself only to its registry.
class JobPool : private JobRegistry<std::shared_ptr<ActionHandler>>::CompletionHandler {
 public:
  // A pool named `name` (zero-terminated UTF-8; null gives an empty name),
  // described by `tag` (the creator's location) and the name. Throws
  // std::bad_alloc when the name, its UTF-16 form or the registry's
  // shutdown job cannot be allocated.
  JobPool(const Common::LineTag& tag, const char* name);

  // Only after SoftShutdown has returned; otherwise the registry's safe
  // assertion "assertValue || !\"~JobRegistryBase without Shutdown\"" is
  // raised.
  ~JobPool() override;

  // Performs `action` at once on this thread and returns its job (the
  // execution record's job side). `client` receives the result exactly once
  // and may be null (see the file comment). The action only has to live
  // until Perform returns. Throws std::bad_alloc when the record cannot be
  // allocated (nothing has been started then).
  std::shared_ptr<Job> Perform(Action& action, std::shared_ptr<ActionHandler> client);

  // An execution record that its caller makes inside a block of its own
  // (its per-call record, say), so that starting a job costs the pool no
  // allocation and the call's block has one reference count:
  //
  //   struct Call { Handler handler; Async::JobPool::CallRecord record; ... };
  //   auto call = std::make_shared<Call>(...);   // record{pool, client}
  //   pool.Start(action, std::shared_ptr<Async::JobPool::CallRecord>(call, &call->record));
  //
  // The client handler may live in the same block, held by a pointer that
  // owns nothing: the record keeps the block, and so the handler, alive
  // until the result has been delivered.
  class CallRecord final
      : public JobRegistry<std::shared_ptr<ActionHandler>>::ClientExecutionRecord {
   public:
    CallRecord(JobPool& pool, std::shared_ptr<ActionHandler> client) noexcept
        : ClientExecutionRecord(pool.registry, std::move(client), pool) {}
  };

  // Performs `action` at once on this thread in `record` (made for this
  // pool, used once), as Perform does, and keeps no job pointer: the block
  // that holds `record` goes once the result has been delivered and the
  // action's job let go of. Allocates nothing.
  void Start(Action& action, std::shared_ptr<CallRecord> record) {
    registry.Start(action, std::move(record));
  }

  // Refuses new jobs and blocks until every recorded job has completed. See
  // the soft shutdown protocol in the file comment. Needs no memory (the
  // registry made its shutdown job with the pool) and never throws: it
  // returns only once every recorded job has completed, whatever fails.
  void SoftShutdown() noexcept;

  // Sets the handler for results whose client handler is null. Not owned.
  // Call before the first Perform; null (the initial value) removes it.
  void SetDefaultHandler(ActionHandler* handler) noexcept { defaultHandler = handler; }

  const std::string& GetName() const noexcept { return name; }
  // The pool's descriptive entity: the creator's tag and the name as UTF-16.
  const DescriptiveEntity& GetEntity() const noexcept { return entity; }

 private:
  // Routes one result: to `client`, else to the default handler, else traces
  // a failure that is not cancellation-like as 0x00F90015 (message 11468)
  // caused by it, at level 3. Called by the pool's records, on the thread
  // that completes the job.
  void Completed(const Common::Error& result, std::shared_ptr<ActionHandler>& client) override;

  const std::string name;
  CommonDescriptiveEntity entity;
  JobRegistry<std::shared_ptr<ActionHandler>> registry;
  ActionHandler* defaultHandler = nullptr;
};

}  // namespace Async

#endif  // COMMON_ASYNC_JOB_POOL_H_
