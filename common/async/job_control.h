// Async::JobControl: runs one action at a time and delivers its result
// exactly once, whatever the order in which the events of the run arrive.
//
// An asynchronous job has two independent events, the return of the
// action's Perform and the call of Completed by the job, plus any number of
// cancel requests; all may arrive on any threads in any order. The control
// turns them into exactly one call of a finishing handler with the run's
// result. It never blocks and takes no lock: its whole state is one atomic
// word, changed only by compare-and-swap, and every change is checked
// against a fixed table of allowed transitions first.
//
//   Async::JobControl control;
//   control.Run(action, &finishingHandler, &poolEntity);   // returns at once
//   ...
//   control.Cancel();   // any thread, any time
//
// A job control is embedded in every execution record of a job registry
// (job_registry.h), and the soft shutdown of a job pool runs one on its stack
// with a waiting handler.
//
// States and transitions
// ----------------------
//
//   value  name                                          meaning
//     0    STATE_BEGIN                                   idle; or Perform is running and
//                                                        nothing else has happened yet
//     1    STATE_PERFORMING                              Perform returned; waiting for Completed
//     2    STATE_COMPLETED_EARLY                         Completed arrived during Perform
//     3    STATE_CANCEL_SCHEDULED_WAIT_ALL               cancel not deliverable yet; waiting for
//                                                        Perform and Completed. Between runs:
//                                                        the next run is cancelled before it starts
//     4    STATE_CANCEL_DELIVERED_WAIT_COMPLETION        cancel delivered (or no job); waiting for
//                                                        Completed
//     5    STATE_CANCEL_COMPLETED_WAIT_PERFORM           cancelled and completed; waiting for
//                                                        Perform
//     6    STATE_CANCELLING_AFTER_PERFORM                Perform returned with a cancel pending;
//                                                        the Run thread is calling the job's Cancel
//     7    STATE_COMPLETED_WHILE_CANCELLING_AFTER_PERFORM  Completed arrived during that call
//     8    STATE_CANCELLING                              a cancel arrived after Perform returned;
//                                                        the cancelling thread calls the job's
//                                                        Cancel
//     9    STATE_COMPLETED_WHILE_CANCELLING              Completed arrived during that call
//    10    STATE_FINISHING                               the result is being handed on
//
// The 26 allowed transitions, drawn as the paths a run takes. Who moves:
// R the thread in Run (once Perform has returned or thrown), C the thread in
// Completed, X a thread in Cancel, X* the thread in Cancel that entered 8,
// F the thread finishing the run. "10 | 3" means: to 10 when the result
// carries a cancellation (a node with 0x00F90002), which consumes the
// cancel; to 3 when the job completed otherwise, which finishes the run but
// keeps the cancel for the next one.
//
//   normal run              0 --R--> 1 --C--> 10 --F--> 0
//   fast job                0 --C--> 2 --R--> 10
//   Perform threw           0, 2, 3, 5, 7 --R--> 10
//   cancel after Perform    1 --X--> 8 --X*--> 4 --C--> 10 | 3
//                                    8 --C--> 9 --X*--> 10 | 3
//   cancel during Perform   0 --X--> 3 --R--> 6 --R--> 4 --C--> 10 | 3  (R calls the
//                                             6 --C--> 7 --R--> 10 | 3   job's Cancel)
//                                     3 --R--> 4 --C--> 10 | 3         (no job to cancel)
//                                     3 --C--> 5 --R--> 3              (never delivered:
//                           0 --C--> 2 --X--> 5                         the cancel is kept)
//   cancel between runs     0 --X--> 3;   10 --X--> 3 (during finishing)
//   next run, cancelled     3 --R--> 10 --F--> 0              (Perform never called)
//   finishing               10 --F--> 0, or F finds 3 and leaves it
//
// As a table (from: to): 0: 1 2 3 10 | 1: 8 10 | 2: 5 10 | 3: 4 5 6 10 |
// 4: 3 10 | 5: 3 10 | 6: 4 7 | 7: 3 10 | 8: 4 9 | 9: 3 10 | 10: 0 3.
// STATE_BEGIN and STATE_CANCEL_SCHEDULED_WAIT_ALL are the states in which a
// run may start and in which the control may be destroyed.
//
// States 6 and 7 belong to the Run thread, 8 and 9 to the cancelling thread
// that entered 8, and 10 to the finishing thread: in them nobody else moves
// the state except to record Completed (6 -> 7, 8 -> 9) or a late cancel
// (10 -> 3). A second Cancel that finds 8 or 9 returns at once, since the
// cancel is already being delivered (see Cancel).
//
// Memory orders
// -------------
// Every change of `state` is a compare-and-swap with acq_rel on success:
// release publishes what the changing thread wrote before (the result a
// Completed stored, the job pointer Run stored, the fields Run set before
// Perform), and acquire makes everything published by earlier changes
// visible to it. Because every store to `state` is a read-modify-write, the
// changes form one release sequence: a thread that observes any value has
// seen everything written before all earlier transitions. Failed swaps and
// plain reads use acquire, since the thread acts on the value it reads (a
// failed swap in a re-read loop decides anew on the value it found).
//
// The fields other than `state` need no atomics of their own:
// - `handler` and `description` are written by Run before Perform hands the
//   control to the job, so every later party sees them (through the job's
//   own hand-off to its thread, and through the release sequence above).
// - `job` is written by Run after Perform returns and before the transition
//   out of 0, 2 or 3 that makes it visible; only the cancelling thread in 8
//   and the Run thread in 6 read it, and nobody detaches it while the state
//   is 6 to 9.
// - `result` is written only by Completed, before its transition, and read
//   (taken) only by whoever finishes the run after that transition. A
//   failed Perform hands its outcome straight to the finish and never
//   writes it: the job's thread may be completing at the same moment.
// - `running` is set by Run and cleared by FinishRun before its move out of
//   10, which publishes it: a Completed that then finds 0 or 3 with it
//   clear belongs to a run that ended (a job that completed after its
//   Perform failed) and changes nothing but its own stored result. The
//   move that ends a run also counts it in the upper bits of `state`, so a
//   Completed that read `running` before the end and swaps after it fails
//   its swap (the state word is not the one it read, although the state
//   is 0 again), reads anew and finds `running` clear.
// - FinishRun clears `handler` before its move out of 10, and detaches
//   `job` after it.
//   Nobody touches them until the next Run, and that starts only after the
//   finishing handler has been called, which happens after the clearing on
//   the same thread.
// The identifier counter is relaxed and handed out to threads in blocks
// (identifier_block.h): an identifier only has to be unique.
//
// Threading
// ---------
// Run is called by one thread at a time: a new run may start once the
// finishing handler of the previous one has been called (also from inside
// that call). Completed is called by the job, once per run, on any thread;
// Cancel on any thread at any time. The job's Cancel and the finishing
// handler are called with no lock held, so they may call back into the
// control. Once the finishing handler has been called the control does not
// touch itself again: the handler may destroy it (an execution record often
// is freed from inside its own finishing call).
//
// Protocol violations (a second Completed, a Perform that returns twice, a
// job that completes after its Perform failed and the run ended) raise safe
// assertions in common/async/job_control and change nothing.
#ifndef COMMON_ASYNC_JOB_CONTROL_H_
#define COMMON_ASYNC_JOB_CONTROL_H_

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>

#include "common/async/action.h"
#include "common/async/action_handler.h"
#include "common/async/descriptive_entity.h"
#include "common/async/job.h"
#include "common/async/operation_description.h"
#include "common/error.h"

namespace Async {

// The control is the handler of the action it performs, and nobody else's:
// it derives privately from ActionHandler and hands itself out only to
// Perform.
class JobControl : private ActionHandler {
 public:
  enum State : uint64_t {
    STATE_BEGIN = 0,
    STATE_PERFORMING = 1,
    STATE_COMPLETED_EARLY = 2,
    STATE_CANCEL_SCHEDULED_WAIT_ALL = 3,
    STATE_CANCEL_DELIVERED_WAIT_COMPLETION = 4,
    STATE_CANCEL_COMPLETED_WAIT_PERFORM = 5,
    STATE_CANCELLING_AFTER_PERFORM = 6,
    STATE_COMPLETED_WHILE_CANCELLING_AFTER_PERFORM = 7,
    STATE_CANCELLING = 8,
    STATE_COMPLETED_WHILE_CANCELLING = 9,
    STATE_FINISHING = 10,
  };
  static constexpr int kStateCount = 11;

  // The set of allowed transitions: bit (to * 11 + from) of 121 bits, bit n
  // being bit n % 8 of byte n / 8. The same for every control.
  struct TransitionTable {
    unsigned char bytes[16];

    constexpr bool Allows(uint64_t from, uint64_t to) const {
      if (from >= kStateCount || to >= kStateCount) return false;
      const uint64_t bit = to * kStateCount + from;
      return (bytes[bit / 8] >> (bit % 8) & 1) != 0;
    }
  };
  static const TransitionTable& Transitions();

  // Describes a Common::Error thrown by an action's Perform: 0x00F90006 with
  // the thrown error as cause (standard exceptions: 0x00F90007, others:
  // 0x00F90008), the operation named by message 11420. Without memory for
  // the message the error has none (its code, tag and cause remain).
  class PerformExceptionDescription : public OperationDescription {
   public:
    Common::Error DescribeException(const Common::Error& error) const override;
    Common::Error DescribeStdException(const std::exception& exception) const override;
    Common::Error DescribeUnknownException() const override;
  };

  // Describes a Common::Error thrown by the finishing handler's Completed, as
  // above with the operation named by message 11416.
  class FinishExceptionDescription : public OperationDescription {
   public:
    Common::Error DescribeException(const Common::Error& error) const override;
    Common::Error DescribeStdException(const std::exception& exception) const override;
    Common::Error DescribeUnknownException() const override;
  };

  // An idle control (STATE_BEGIN) with the next job-control identifier and
  // the "no result yet" error (0x00F90001) as its result.
  JobControl() noexcept;

  // Only in STATE_BEGIN or STATE_CANCEL_SCHEDULED_WAIT_ALL; otherwise the
  // safe assertion "(state == STATE_BEGIN || state ==
  // STATE_CANCEL_SCHEDULED_WAIT_ALL) && \"Premature JobControl
  // destruction.\"" is raised (and the control is destroyed anyway).
  ~JobControl() override;

  // Runs `action` once. The finishing handler's Completed is called exactly
  // once with the run's result, before Run returns or later on the thread
  // that completes the job; `finishing` must stay alive until then. A null
  // `finishing` is reported when the run ends, as a traced 0x00F90015 error.
  // `context`, when not null, describes where the run belongs: a failure
  // the job reports is wrapped into 0x00F90004 with its text and tag, unless
  // it arrives after Perform returned with no cancel requested in the run.
  // So a failure reported while Perform still runs is wrapped, and so is one
  // reported after it once a cancel has been requested (delivered or still
  // pending); one reported after Perform returned, with no cancel, is
  // delivered as reported. Both pointers are kept until the run ends (as
  // `handler` and `description`); neither is owned.
  //
  // When a cancel is pending from before (STATE_CANCEL_SCHEDULED_WAIT_ALL),
  // the action is not performed: the handler receives 0x00F90002 at once.
  // A Common::Error thrown by Perform becomes the run's result (0x00F90006
  // with it as cause, traced at level 4); a std::bad_alloc becomes the bare
  // out-of-memory error 0xFFF2 (wrapping it would need memory). Other
  // exceptions propagate to the caller of Run, and the control stays in its
  // run: do not throw them.
  void Run(Action& action, ActionHandler* finishing, DescriptiveEntity* context);

  // Requests cancellation of the current run, or of the next one if none is
  // running. May be called at any time from any thread; calls the job's
  // Cancel when there is a job to deliver it to. The caller must keep the
  // control alive during the call.
  void Cancel();

  // The current state. A snapshot, stale once returned; for assertions,
  // traces and tests.
  State GetState() const noexcept {
    return static_cast<State>(StateOf(state.load(std::memory_order_acquire)));
  }

  // The job-control identifier (1 for the first control of the process;
  // unique, from the calling thread's block of the control counter).
  uint64_t GetId() const noexcept { return id; }

 private:
  void Completed(const Common::Error& reported) override;

  bool PreventiveCancel();
  void AfterPerform();
  void PerformFailed(const Common::Error& outcome);
  void FinishRun(Common::Error finalResult);
  // A Completed that found the run ended: drops what it stored and raises
  // "!\"State logic broken. Second Completed() called.\"" at line 478.
  void LateCompletion() noexcept;
  // Releases the stored result; the caller owns it (it moved to 10 after it
  // was published, or stored it itself).
  void DropResult() noexcept;

  // Moves `state` from `From` to `To` if it still holds `From`. The pair is
  // checked against the table: when compiling (a pair outside it does not
  // compile) and, through `transitions`, before the swap. Returns false when
  // another thread moved the state first; `observed` then holds the state
  // found.
  template <uint64_t From, uint64_t To>
  bool Move(uint64_t& observed) noexcept;
  // A transition that cannot fail because the other party has finished. If
  // it is refused or the swap fails, raises "syncPoint && \"State logic
  // broken.\"" at `line` and goes on as if it had been made.
  template <uint64_t From, uint64_t To>
  void SyncPoint(uint32_t line) noexcept;

  // The state in the low byte of `state`; the bits above count the runs
  // that have ended.
  static constexpr uint64_t kStateMask = 0xFF;
  static constexpr uint64_t kEndedRun = 0x100;
  static constexpr uint64_t StateOf(uint64_t word) noexcept { return word & kStateMask; }
  // Leaves 10 for 0 (or keeps 3) and counts the run as ended.
  void EndRun() noexcept;

  // Moves the result out (for the run's finish).
  Common::Error TakeResult() noexcept;
  bool ResultCarriesCancellation() const noexcept;

  // The state (low byte) and the number of runs that have ended (the bits
  // above): a run's end changes the word even where it leaves the state as
  // it found it, so that a swap prepared on a word read during the run fails
  // once the run has ended.
  std::atomic<uint64_t> state{STATE_BEGIN};
  const TransitionTable* const transitions;
  const uint64_t id;
  // Set by Run before Perform; taken (cleared) by FinishRun.
  ActionHandler* handler = nullptr;
  // Set by Run before Perform; read by Completed.
  DescriptiveEntity* description = nullptr;
  // Written by Completed before it changes the state; taken or dropped by
  // whoever finishes the run after that change. While hasResult is
  // false the control stands for "no result yet" (0x00F90001), the result a
  // run that finished without one would deliver: the well-known error is
  // shared by every control, so holding it between runs would make each job
  // take and drop a reference on one count that all threads write. It is
  // copied only when delivered.
  Common::Error result;
  bool hasResult = false;
  // Set by Run after Perform returns, before the state says so; detached by
  // FinishRun.
  std::shared_ptr<Job> job;
  // True from the start of a run until FinishRun; a Completed that finds
  // the control in 0 or 3 with it false belongs to a run that has ended.
  std::atomic<bool> running{false};
};

}  // namespace Async

#endif  // COMMON_ASYNC_JOB_CONTROL_H_
