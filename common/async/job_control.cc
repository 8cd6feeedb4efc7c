// The job control state machine. See the header for the states, the allowed
// transitions, who makes each one and why the memory orders suffice.
#include "common/async/job_control.h"

#include <new>
#include <utility>

#include "catalogue/message_ids.h"
#include "common/async/error.h"
#include "common/async/identifier_block.h"
#include "common/line_tag.h"
#include "common/localized_error.h"
#include "common/safe_assert.h"
#include "common/trace.h"
#include "common/unix/pause.h"
#include "common/utf.h"

namespace Async {
namespace {

constexpr char kFile[] = "common/async/job_control";

constexpr char kSecondPerform[] = "!\"State logic broken. Second Perform() called.\"";
constexpr char kSecondPerformMaybe[] = "!\"State logic broken. Second Perform() called?\"";
constexpr char kSecondCompleted[] = "!\"State logic broken. Second Completed() called.\"";
constexpr char kSecondCompletedMaybe[] = "!\"State logic broken. Second Completed() called?\"";
constexpr char kSyncPointBroken[] = "syncPoint && \"State logic broken.\"";
constexpr char kFinishStateBroken[] =
    "State() == STATE_CANCEL_SCHEDULED_WAIT_ALL && \"State logic broken.\"";
constexpr char kPrematureDestruction[] =
    "(state == STATE_BEGIN || state == STATE_CANCEL_SCHEDULED_WAIT_ALL) && \"Premature JobControl "
    "destruction.\"";
constexpr char kNullHandlerMessage[] = "Can't perform JobControl::SafeFinishRun with null handler.";

constexpr Common::LineTag kPreventiveCancelTag =
    Common::MakeLineTag(kFile, "PreventiveCancel", 155);
constexpr Common::LineTag kFinishRunTag = Common::MakeLineTag(kFile, "FinishRun", 665);

// The allowed transitions, as (from, to) pairs.
constexpr unsigned char kAllowed[][2] = {
    {0, 1}, {0, 2},  {0, 3},  {0, 10}, {1, 8},  {1, 10}, {2, 5},  {2, 10}, {3, 4},
    {3, 5}, {3, 6},  {3, 10}, {4, 3},  {4, 10}, {5, 3},  {5, 10}, {6, 4},  {6, 7},
    {7, 3}, {7, 10}, {8, 4},  {8, 9},  {9, 3},  {9, 10}, {10, 0}, {10, 3},
};
static_assert(sizeof(kAllowed) / sizeof(kAllowed[0]) == 26);

constexpr JobControl::TransitionTable MakeTransitionTable() {
  JobControl::TransitionTable table{};
  for (const auto& pair : kAllowed) {
    const unsigned bit = pair[1] * JobControl::kStateCount + pair[0];
    table.bytes[bit / 8] = static_cast<unsigned char>(table.bytes[bit / 8] | 1u << (bit % 8));
  }
  return table;
}

// Filled when the library is compiled; the same for every control.
constexpr JobControl::TransitionTable kTransitionTable = MakeTransitionTable();

constexpr bool TableHasBytes(const JobControl::TransitionTable& table,
                             const unsigned char (&bytes)[16]) {
  for (int i = 0; i < 16; ++i) {
    if (table.bytes[i] != bytes[i]) return false;
  }
  return true;
}
constexpr unsigned char kStoredBytes[16] = {0x00, 0x0C, 0x40, 0x00, 0x62, 0x8D, 0x14, 0x06,
                                            0x20, 0x00, 0x08, 0x02, 0x00, 0xC8, 0xAF, 0x00};
static_assert(TableHasBytes(kTransitionTable, kStoredBytes),
              "the stored form of the transition table");

// The control counter (handed out in blocks, see identifier_block.h), and
// this thread's block.
constinit std::atomic<uint64_t> lastControlId{0};
constinit thread_local Detail::IdentifierBlock controlIds;

// The texts of the two operations a job control describes failures of.
Common::String OperationName(uint32_t messageId) {
  return Common::FormatLocalizedMessage(messageId, {});
}

// The describing errors. A message that cannot be made for want of memory
// is left out: the code, the tag and the cause still say what failed, and
// the failure is delivered all the same.
Common::Error DescribeOperationError(const Common::Error& error, uint32_t operation,
                                     uint32_t line) {
  const Common::LineTag tag = Common::MakeLineTag(kFile, "DescribeException", line);
  Common::Error described;
  try {
    described = MakeTracedError(
        kOperationError,
        Common::FormatLocalizedMessage(Catalogue::kOperationFailed, {OperationName(operation)}),
        tag);
  } catch (const std::bad_alloc&) {
    described = MakeTracedError(kOperationError, nullptr, tag);
  }
  described.SetCause(error);
  return described;
}

Common::Error DescribeOperationStdException(const std::exception& exception, uint32_t operation,
                                            uint32_t line) {
  const Common::LineTag tag = Common::MakeLineTag(kFile, "DescribeStdException", line);
  try {
    return MakeTracedError(kOperationStdException,
                           Common::FormatLocalizedMessage(
                               Catalogue::kOperationFailedWithException,
                               {OperationName(operation), Common::FromUtf8(exception.what())}),
                           tag);
  } catch (const std::bad_alloc&) {
    return MakeTracedError(kOperationStdException, nullptr, tag);
  }
}

Common::Error DescribeOperationUnknownException(uint32_t operation, uint32_t line) {
  const Common::LineTag tag = Common::MakeLineTag(kFile, "DescribeUnknownException", line);
  try {
    return MakeTracedError(
        kOperationUnknownException,
        Common::FormatLocalizedMessage(Catalogue::kOperationFailedWithUnknownException,
                                       {OperationName(operation)}),
        tag);
  } catch (const std::bad_alloc&) {
    return MakeTracedError(kOperationUnknownException, nullptr, tag);
  }
}

}  // namespace

const JobControl::TransitionTable& JobControl::Transitions() { return kTransitionTable; }

Common::Error JobControl::PerformExceptionDescription::DescribeException(
    const Common::Error& error) const {
  return DescribeOperationError(error, Catalogue::kPerformingActionOperation, 50);
}
Common::Error JobControl::PerformExceptionDescription::DescribeStdException(
    const std::exception& exception) const {
  return DescribeOperationStdException(exception, Catalogue::kPerformingActionOperation, 55);
}
Common::Error JobControl::PerformExceptionDescription::DescribeUnknownException() const {
  return DescribeOperationUnknownException(Catalogue::kPerformingActionOperation, 60);
}

Common::Error JobControl::FinishExceptionDescription::DescribeException(
    const Common::Error& error) const {
  return DescribeOperationError(error, Catalogue::kFinishingJobOperation, 69);
}
Common::Error JobControl::FinishExceptionDescription::DescribeStdException(
    const std::exception& exception) const {
  return DescribeOperationStdException(exception, Catalogue::kFinishingJobOperation, 74);
}
Common::Error JobControl::FinishExceptionDescription::DescribeUnknownException() const {
  return DescribeOperationUnknownException(Catalogue::kFinishingJobOperation, 79);
}

JobControl::JobControl() noexcept
    : transitions(&kTransitionTable), id(Detail::TakeIdentifier(lastControlId, controlIds)) {}

JobControl::~JobControl() {
  const uint64_t current = StateOf(state.load(std::memory_order_acquire));
  if (current != STATE_BEGIN && current != STATE_CANCEL_SCHEDULED_WAIT_ALL) {
    Common::SafeAssert(kPrematureDestruction, kFile, 140);
  }
}

template <uint64_t From, uint64_t To>
bool JobControl::Move(uint64_t& observed) noexcept {
  static_assert(kTransitionTable.Allows(From, To), "a transition outside the table");
  if (!transitions->Allows(From, To)) {
    // Unreachable: the table is a constant and the pair is checked above
    // when compiling. Were its memory overwritten, the control reports it as
    // a broken sync point (there is no documented line for it, hence 0) and
    // goes on as if the transition had been made, so that the run still
    // finishes once.
    Common::SafeAssert(kSyncPointBroken, kFile, 0);
    return true;
  }
  // acq_rel on success, acquire on failure: see the header. The count of
  // ended runs in the upper bits is the one last observed: a swap made on a
  // word read before the run ended fails.
  const uint64_t expected = (observed & ~kStateMask) | From;
  observed = expected;
  return state.compare_exchange_strong(observed, (expected & ~kStateMask) | To,
                                       std::memory_order_acq_rel, std::memory_order_acquire);
}

template <uint64_t From, uint64_t To>
void JobControl::SyncPoint(uint32_t line) noexcept {
  uint64_t observed = state.load(std::memory_order_acquire);
  if (StateOf(observed) != From || !Move<From, To>(observed)) {
    Common::SafeAssert(kSyncPointBroken, kFile, static_cast<int>(line));
  }
  // Either way the run goes on as if the transition had been made.
}

bool JobControl::ResultCarriesCancellation() const noexcept {
  return hasResult && ChainHasCode(result, kJobCancelled);
}

Common::Error JobControl::TakeResult() noexcept {
  if (!hasResult) return WellKnownErrors::noResultYet.Get();
  hasResult = false;
  return std::move(result);  // leaves result as Success
}

void JobControl::Run(Action& action, ActionHandler* finishing, DescriptiveEntity* context) {
  handler = finishing;
  description = context;
  // Relaxed: Perform's hand-off to the job's thread publishes it, like the
  // fields above.
  running.store(true, std::memory_order_relaxed);
  if (PreventiveCancel()) return;

  std::shared_ptr<Job> started;
  Common::Error outcome;
  try {
    started = action.Perform(*this);
  } catch (const Common::Error&) {
    outcome = DescribeCurrentException(PerformExceptionDescription());
  } catch (const std::bad_alloc&) {
    // An action that ran out of memory failed like any other: escaping here
    // would leave the job recorded but never completed, and a soft shutdown
    // would wait for it for good. The out-of-memory node needs no memory.
    outcome = Common::OutOfMemoryError();
  }
  if (outcome.IsFailure()) {
    PerformFailed(outcome);
    return;
  }
  // Moved, not copied: nobody but this thread reads `job` before the move
  // out of 0, 2 or 3 below, and from 6 and 7, where Run cancels it, only
  // this thread ends the run.
  job = std::move(started);
  AfterPerform();
}

bool JobControl::PreventiveCancel() {
  uint64_t observed = state.load(std::memory_order_acquire);
  if (StateOf(observed) != STATE_CANCEL_SCHEDULED_WAIT_ALL) return false;
  if (!Move<STATE_CANCEL_SCHEDULED_WAIT_ALL, STATE_FINISHING>(observed)) {
    // Only a Completed without a Perform changes state 3: the run is ended
    // anyway, so that the handler still gets its one result.
    Common::SafeAssert(kSecondPerform, kFile, 152);
  }
  FinishRun(
      Common::MakeLocalizedError(kJobCancelled, Catalogue::kJobCancelled, kPreventiveCancelTag));
  return true;
}

void JobControl::AfterPerform() {
  uint64_t observed = state.load(std::memory_order_acquire);
  for (;;) {
    switch (StateOf(observed)) {
      case STATE_BEGIN:
        if (Move<STATE_BEGIN, STATE_PERFORMING>(observed)) return;
        break;
      case STATE_COMPLETED_EARLY:
        if (Move<STATE_COMPLETED_EARLY, STATE_FINISHING>(observed)) return FinishRun(TakeResult());
        break;
      case STATE_CANCEL_SCHEDULED_WAIT_ALL:
        if (job == nullptr) {
          if (Move<STATE_CANCEL_SCHEDULED_WAIT_ALL, STATE_CANCEL_DELIVERED_WAIT_COMPLETION>(
                  observed))
            return;
          break;
        }
        if (Move<STATE_CANCEL_SCHEDULED_WAIT_ALL, STATE_CANCELLING_AFTER_PERFORM>(observed)) {
          // States 6 and 7 are ours: nobody else detaches the job meanwhile.
          job->Cancel();
          observed = state.load(std::memory_order_acquire);
        }
        break;
      case STATE_CANCEL_COMPLETED_WAIT_PERFORM:
        // The cancel was never delivered: the run ends, the cancel is kept.
        SyncPoint<STATE_CANCEL_COMPLETED_WAIT_PERFORM, STATE_CANCEL_SCHEDULED_WAIT_ALL>(270);
        return FinishRun(TakeResult());
      case STATE_CANCELLING_AFTER_PERFORM:
        if (Move<STATE_CANCELLING_AFTER_PERFORM, STATE_CANCEL_DELIVERED_WAIT_COMPLETION>(observed))
          return;
        break;
      case STATE_COMPLETED_WHILE_CANCELLING_AFTER_PERFORM:
        if (ResultCarriesCancellation()) {
          SyncPoint<STATE_COMPLETED_WHILE_CANCELLING_AFTER_PERFORM, STATE_FINISHING>(293);
        } else {
          SyncPoint<STATE_COMPLETED_WHILE_CANCELLING_AFTER_PERFORM,
                    STATE_CANCEL_SCHEDULED_WAIT_ALL>(293);
        }
        return FinishRun(TakeResult());
      case STATE_CANCEL_DELIVERED_WAIT_COMPLETION:
        Common::SafeAssert(kSecondPerform, kFile, 259);
        return;
      case STATE_CANCELLING:
        Common::SafeAssert(kSecondPerform, kFile, 302);
        return;
      case STATE_COMPLETED_WHILE_CANCELLING:
        Common::SafeAssert(kSecondPerform, kFile, 309);
        return;
      default:  // STATE_PERFORMING, STATE_FINISHING: Perform returned before
        Common::SafeAssert(kSecondPerform, kFile, 220);
        return;
    }
  }
}

void JobControl::PerformFailed(const Common::Error& outcome) {
  // The outcome goes straight to the finish: `result` belongs to Completed,
  // which may be writing it on the job's thread right now (a Perform that
  // threw after handing its work on). A result Completed has published (2,
  // 5, 7) is dropped: the failed Perform's outcome is the run's result.
  // A trace logic that fails here must not cost the handler its outcome.
  try {
    Common::TraceError(Common::kTraceLevelFailure, outcome);
  } catch (const std::bad_alloc&) {
    // A trace logic that failed: the outcome is delivered all the same.
  } catch (const Common::Error&) {
  }
  uint64_t observed = state.load(std::memory_order_acquire);
  for (;;) {
    switch (StateOf(observed)) {
      case STATE_BEGIN:
        if (Move<STATE_BEGIN, STATE_FINISHING>(observed)) return FinishRun(outcome);
        break;
      case STATE_COMPLETED_EARLY:
        if (Move<STATE_COMPLETED_EARLY, STATE_FINISHING>(observed)) {
          DropResult();
          return FinishRun(outcome);
        }
        break;
      case STATE_CANCEL_SCHEDULED_WAIT_ALL:
        if (Move<STATE_CANCEL_SCHEDULED_WAIT_ALL, STATE_FINISHING>(observed))
          return FinishRun(outcome);
        break;
      case STATE_CANCEL_COMPLETED_WAIT_PERFORM:
        SyncPoint<STATE_CANCEL_COMPLETED_WAIT_PERFORM, STATE_FINISHING>(380);
        DropResult();
        return FinishRun(outcome);
      case STATE_COMPLETED_WHILE_CANCELLING_AFTER_PERFORM:
        SyncPoint<STATE_COMPLETED_WHILE_CANCELLING_AFTER_PERFORM, STATE_FINISHING>(400);
        DropResult();
        return FinishRun(outcome);
      case STATE_CANCELLING_AFTER_PERFORM:
        Common::SafeAssert(kSecondPerformMaybe, kFile, 390);
        return;
      case STATE_CANCEL_DELIVERED_WAIT_COMPLETION:
        Common::SafeAssert(kSecondPerform, kFile, 370);
        return;
      case STATE_CANCELLING:
        Common::SafeAssert(kSecondPerform, kFile, 410);
        return;
      case STATE_COMPLETED_WHILE_CANCELLING:
        Common::SafeAssert(kSecondPerform, kFile, 417);
        return;
      default:  // STATE_PERFORMING, STATE_FINISHING
        Common::SafeAssert(kSecondPerform, kFile, 342);
        return;
    }
  }
}

void JobControl::Completed(const Common::Error& reported) {
  // A failure is wrapped into the context's description here; only the
  // move out of STATE_PERFORMING (Perform returned, no cancel) delivers the
  // report as it came instead. See Run in the header.
  Common::Error combined = reported;
  if (reported.IsFailure() && description != nullptr) {
    try {
      const Description context = description->Describe();
      Common::Error wrapped(kFailureInContext, context.text, context.tag);
      wrapped.SetCause(reported);
      // A wrapper that could not be made (the out-of-memory node) would
      // hide the failure: it is then delivered as reported.
      if (wrapped.GetCode() == kFailureInContext) combined = std::move(wrapped);
    } catch (const Common::Error&) {
      // Without a description the failure is delivered as reported.
    } catch (const std::bad_alloc&) {
      // No memory to copy the description: the failure is delivered as
      // reported, which is what matters.
    }
  }
  result = std::move(combined);
  hasResult = true;

  uint64_t observed = state.load(std::memory_order_acquire);
  for (;;) {
    switch (StateOf(observed)) {
      case STATE_BEGIN:
        // 0 is also the idle control: a job that completes after its Perform
        // failed (and the run ended) finds it so, and changes nothing.
        if (!running.load(std::memory_order_relaxed)) return LateCompletion();
        if (Move<STATE_BEGIN, STATE_COMPLETED_EARLY>(observed)) return;
        break;
      case STATE_PERFORMING:
        if (Move<STATE_PERFORMING, STATE_FINISHING>(observed)) {
          DropResult();  // the run ends with the result as reported
          return FinishRun(reported);
        }
        break;
      case STATE_CANCEL_SCHEDULED_WAIT_ALL:
        // Likewise between runs, with a cancel kept for the next one.
        if (!running.load(std::memory_order_relaxed)) return LateCompletion();
        if (Move<STATE_CANCEL_SCHEDULED_WAIT_ALL, STATE_CANCEL_COMPLETED_WAIT_PERFORM>(observed))
          return;
        break;
      case STATE_CANCEL_DELIVERED_WAIT_COMPLETION:
        if (ResultCarriesCancellation()) {
          SyncPoint<STATE_CANCEL_DELIVERED_WAIT_COMPLETION, STATE_FINISHING>(498);
        } else {
          SyncPoint<STATE_CANCEL_DELIVERED_WAIT_COMPLETION, STATE_CANCEL_SCHEDULED_WAIT_ALL>(498);
        }
        return FinishRun(TakeResult());
      case STATE_CANCELLING_AFTER_PERFORM:
        if (Move<STATE_CANCELLING_AFTER_PERFORM, STATE_COMPLETED_WHILE_CANCELLING_AFTER_PERFORM>(
                observed))
          return;
        break;
      case STATE_CANCELLING:
        if (Move<STATE_CANCELLING, STATE_COMPLETED_WHILE_CANCELLING>(observed)) return;
        break;
      case STATE_COMPLETED_EARLY:
        Common::SafeAssert(kSecondCompleted, kFile, 478);
        return;
      case STATE_CANCEL_COMPLETED_WAIT_PERFORM:
        Common::SafeAssert(kSecondCompleted, kFile, 506);
        return;
      case STATE_COMPLETED_WHILE_CANCELLING_AFTER_PERFORM:
        Common::SafeAssert(kSecondCompleted, kFile, 523);
        return;
      case STATE_COMPLETED_WHILE_CANCELLING:
        Common::SafeAssert(kSecondCompletedMaybe, kFile, 540);
        return;
      default:  // STATE_FINISHING: only a second Completed gets here; wait
                // until the finishing thread has moved on.
        Common::YieldProcessor();
        observed = state.load(std::memory_order_acquire);
        break;
    }
  }
}

void JobControl::Cancel() {
  // Set once this thread has moved 1 -> 8: states 8 and 9 are then this
  // thread's to leave. Another thread that finds 8 or 9 returns, since the
  // cancel is being delivered already.
  bool delivering = false;
  uint64_t observed = state.load(std::memory_order_acquire);
  for (;;) {
    switch (StateOf(observed)) {
      case STATE_BEGIN:
        if (Move<STATE_BEGIN, STATE_CANCEL_SCHEDULED_WAIT_ALL>(observed)) return;
        break;
      case STATE_PERFORMING:
        if (Move<STATE_PERFORMING, STATE_CANCELLING>(observed)) {
          delivering = true;
          // The job stays attached while the state is 8 or 9: only this
          // thread can end the run from there.
          if (job != nullptr) job->Cancel();
          observed = state.load(std::memory_order_acquire);
        }
        break;
      case STATE_COMPLETED_EARLY:
        if (Move<STATE_COMPLETED_EARLY, STATE_CANCEL_COMPLETED_WAIT_PERFORM>(observed)) return;
        break;
      case STATE_CANCELLING:
        if (!delivering) return;
        if (Move<STATE_CANCELLING, STATE_CANCEL_DELIVERED_WAIT_COMPLETION>(observed)) return;
        break;
      case STATE_COMPLETED_WHILE_CANCELLING:
        if (!delivering) return;
        if (ResultCarriesCancellation()) {
          if (Move<STATE_COMPLETED_WHILE_CANCELLING, STATE_FINISHING>(observed))
            return FinishRun(TakeResult());
        } else if (Move<STATE_COMPLETED_WHILE_CANCELLING, STATE_CANCEL_SCHEDULED_WAIT_ALL>(
                       observed)) {
          return FinishRun(TakeResult());
        }
        break;
      case STATE_FINISHING:
        if (Move<STATE_FINISHING, STATE_CANCEL_SCHEDULED_WAIT_ALL>(observed)) return;
        break;
      default:  // 3, 4, 5, 6, 7: a cancel is pending or delivered already
        return;
    }
  }
}

void JobControl::EndRun() noexcept {
  // 10 -> 0, or 3 kept when a cancel arrived during the finish; either way
  // the count of ended runs goes up in the same swap, which publishes the
  // cleared `running` too.
  uint64_t observed = state.load(std::memory_order_acquire);
  for (;;) {
    const uint64_t ended = (observed & ~kStateMask) + kEndedRun;
    if (StateOf(observed) == STATE_FINISHING) {
      if (!transitions->Allows(STATE_FINISHING, STATE_BEGIN))
        Common::SafeAssert(kSyncPointBroken, kFile, 0);
      if (state.compare_exchange_weak(observed, ended | STATE_BEGIN, std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
        return;
      }
    } else if (StateOf(observed) == STATE_CANCEL_SCHEDULED_WAIT_ALL) {
      // The state stays; only the count changes.
      if (state.compare_exchange_weak(observed, ended | STATE_CANCEL_SCHEDULED_WAIT_ALL,
                                      std::memory_order_acq_rel, std::memory_order_acquire)) {
        return;
      }
    } else {
      Common::SafeAssert(kFinishStateBroken, kFile, 661);
      return;
    }
  }
}

void JobControl::LateCompletion() noexcept {
  // Nobody else reads the result of a run that has ended.
  DropResult();
  Common::SafeAssert(kSecondCompleted, kFile, 478);
}

void JobControl::DropResult() noexcept {
  result = Common::Error();
  hasResult = false;
}

void JobControl::FinishRun(Common::Error finalResult) {
  ActionHandler* const finishing = std::exchange(handler, nullptr);
  // The result was taken (or dropped) by whoever moved to 10 after it was
  // published; one that was never published is not touched, since a late
  // Completed may be writing it.
  running.store(false, std::memory_order_relaxed);  // published by the move below
  EndRun();
  // The control is idle (or cancel-scheduled) from here on and may be run
  // again, or freed, by the handler. The job goes only after the handler
  // has been called, so it outlives the call.
  const std::shared_ptr<Job> detached = std::move(job);
  if (finishing == nullptr) {
    Common::TraceError(Common::kTraceLevelFailure,
                       Common::Error(kNoResultHandler, kNullHandlerMessage, kFinishRunTag));
    return;
  }
  try {
    finishing->Completed(finalResult);
  } catch (const Common::Error&) {
    const Common::Error described = DescribeCurrentException(FinishExceptionDescription());
    if (described.IsFailure()) Common::TraceError(Common::kTraceLevelFailure, described);
  }
  // Nothing here may touch the control any more.
}

}  // namespace Async
