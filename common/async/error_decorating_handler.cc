// Reporting the failures of jobs whose result nobody waits for.
#include "common/async/error_decorating_handler.h"

#include "common/async/error.h"
#include "common/trace.h"

namespace Async {

void ErrorDecoratingHandler::Completed(const Common::Error& result) {
  if (!result.IsFailure()) return;
  // A cancelled or refused job ended as expected: nothing to report.
  if (HasCancellationLikeCode(result)) return;
  if (decorator) {
    HandleError(decorator(result));
    return;
  }
  HandleError(result);
}

void ErrorTracingHandler::HandleError(const Common::Error& error) {
  if (error.IsFailure()) Common::TraceError(Common::kTraceLevelFailure, error);
}

}  // namespace Async
