// Starting actions on a pool, routing their results, and the soft shutdown.
#include "common/async/job_pool.h"

#include <new>
#include <utility>

#include "catalogue/message_ids.h"
#include "common/async/action_adaptor.h"
#include "common/async/error.h"
#include "common/async/job_control.h"
#include "common/async/waiting_handler.h"
#include "common/localized_error.h"
#include "common/trace.h"
#include "common/utf.h"

namespace Async {
namespace {

constexpr char kFile[] = "common/async/job_pool";
constexpr Common::LineTag kCompletedTag = Common::MakeLineTag(kFile, "Completed", 70);
constexpr Common::LineTag kSoftShutdownTag = Common::MakeLineTag(kFile, "SoftShutdown", 79);

}  // namespace

JobPool::JobPool(const Common::LineTag& tag, const char* name)
    : name(name == nullptr ? "" : name),
      entity(tag, Common::FromUtf8(this->name)),
      registry(entity) {}

JobPool::~JobPool() = default;

std::shared_ptr<Job> JobPool::Perform(Action& action, std::shared_ptr<ActionHandler> client) {
  return registry.Perform(action, std::move(client), *this);
}

void JobPool::Completed(const Common::Error& result, std::shared_ptr<ActionHandler>& client) {
  if (client != nullptr) {
    client->Completed(result);
    return;
  }
  if (defaultHandler != nullptr) {
    defaultHandler->Completed(result);
    return;
  }
  // Nobody receives this result. A cancelled or refused job ended as
  // expected; any other failure is traced.
  if (!result.IsFailure() || HasCancellationLikeCode(result)) return;
  Common::Error unhandled = Common::MakeLocalizedError(
      kNoResultHandler, Catalogue::kJobResultWithoutHandler, kCompletedTag);
  unhandled.SetCause(result);
  Common::TraceError(Common::kTraceLevelUnhandledResult, unhandled);
}

void JobPool::SoftShutdown() noexcept {
  auto shutdown = Detail::MakeActionAdaptor(
      [this](ActionHandler& handler) { return registry.Shutdown(handler, /*cancelJobs=*/false); });
  Common::Error result;
  {
    // The shutdown handler is the control on this stack; it finishes into
    // the waiting handler on whatever thread completes the last job. Both
    // go before this function returns, which the control allows once its
    // handler has been called. Nothing here allocates: the registry made
    // its shutdown job when it was made, and the wait cannot fail. The
    // registry's Shutdown throws nothing here either (its handler is the
    // control, which calls the waiting handler).
    JobControl control;
    WaitingHandler waiting;
    control.Run(shutdown, &waiting, nullptr);
    result = waiting.Wait(0);
  }
  if (!result.IsFailure() || HasCancellationLikeCode(result)) return;
  // Every job has completed; what is left is the trace of the failure.
  // Without memory for the message, the code and the cause are traced.
  Common::Error failed;
  try {
    failed = MakeTracedError(kSoftShutdownFailed,
                             Common::FormatLocalizedMessage(Catalogue::kJobPoolSoftShutdownFailed,
                                                            {Common::FromUtf8(name)}),
                             kSoftShutdownTag);
  } catch (const std::bad_alloc&) {
    failed = MakeTracedError(kSoftShutdownFailed, nullptr, kSoftShutdownTag);
  }
  failed.SetCause(result);
  try {
    Common::TraceError(Common::kTraceLevelBackgroundFailure, failed);
  } catch (const std::bad_alloc&) {
    // A trace logic that failed: nobody else can be told.
  } catch (const Common::Error&) {
  }
}

}  // namespace Async
