// Processing and forwarding a result along a chain of handlers.
#include "common/async/delegating_action_handler.h"

#include "common/safe_assert.h"

namespace Async {
namespace {

constexpr char kFile[] = "common/async/delegating_action_handler";

}  // namespace

void DelegatingActionHandler::Completed(const Common::Error& result) {
  Common::Error processed;
  try {
    processed = ProcessResult(result);
  } catch (const Common::Error& thrown) {
    // The processing failure replaces the result but keeps it as its cause,
    // so nothing is lost.
    processed = thrown;
    processed.SetCause(result);
  }
  if (delegate == nullptr) {
    // The chain was never linked: there is nobody to hand the result to.
    Common::SafeAssert("Handler && \"Invalid Delegating Action Handler state.\"", kFile, 61);
    return;
  }
  delegate->Completed(processed);
}

Common::Error DelegatingActionHandler::ProcessResult(const Common::Error& result) { return result; }

}  // namespace Async
