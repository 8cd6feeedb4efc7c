/*
 * Drives Async::JobControl through orderings of Perform, Completed and Cancel and checks what the
 * finishing handler receives and in which state the control ends. For each Scenario a ChoiceWalker
 * replays and extends a list of choices, while a fresh Execution plays action, job and handler and
 * logs the events. Classify turns that log into a key, and FindExpectation finds the row that the
 * checks use. The other tests cover identifiers, exceptions, nested runs, thread races and
 * protocol violations. Several pin literal tag lines and assertion texts of the control, so a
 * change there must be mirrored here.
 */
#include "common/async/job_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "catalogue/message_ids.h"
#include "common/async/async_test_support.h"
#include "common/async/descriptive_entity_base.h"
#include "common/async/error.h"
#include "common/text_bundle.h"
#include "common/trace_recorder_test_support.h"

namespace {

using Async::JobControl;
using State = Async::JobControl::State;

// ---------------------------------------------------------------------------
// Every ordering of the events of one run.
//
// A run has these events: Perform returning or throwing (E), Completed (C),
// and up to two Cancel calls (X). The explorer below runs one job control
// through every ordering that a job and its callers may produce, at the
// granularity at which the control hands control out: before Run, inside
// Perform, inside the job's Cancel (called by the control), inside the
// finishing handler, and after Run returned. At each of those points it
// chooses which pending event happens next, or to go on; a depth-first walk
// over the choices enumerates every ordering. A call made inside a callout
// stands for a call made by another thread while the control is in that
// callout.
//
// Each ordering is classified by when its events happened (as the harness
// saw them, not the control) and checked against one table of expectations.
// ---------------------------------------------------------------------------

enum class PerformOutcome { kReturnsJob, kReturnsNull, kThrows };
// With kNone, CompletionRunnable never offers a report. That works only where Perform throws,
// since a run whose Perform returned cannot finish without Completed.
enum class Completion { kSuccess, kFailure, kCancellation, kNone };

// The fixed inputs of one tree of orderings. The walker varies only when the events happen, not
// which events there are.
struct Scenario {
  PerformOutcome perform;
  Completion completion;  // kNone only with kThrows: no report before the throw
  int cancels;
  bool description;
};

// The enumerator values index kWheres in Execution::Describe, so both lists must keep the same
// order.
enum class Where { kBeforeRun, kInPerform, kInJobCancel, kInHandler, kAfterRun };

// The values index kEvents in Execution::Describe. kRunStart and kFinished are not chosen by the
// walker: they mark the borders by which Classify decides whether a cancel came before, during or
// after the run.
enum class Event { kRunStart, kPerformEnd, kCompleted, kCancel, kFinished };

// Classify looks at the order of the events only; `where` serves the text that Describe prints for
// a failing ordering.
struct Logged {
  Event event;
  Where where;
};

// Walks the tree of choices depth first: every execution replays the choices
// made so far and extends them with the first option at each new point.
class ChoiceWalker {
 public:
  // Returns the recorded choice while replaying and 0 at a new point. The replay ignores
  // `options`, so the code under test must reach the same points with the same number of options
  // whenever the earlier choices are the same. Anything that depends on time or threads would make
  // the walk meaningless.
  size_t Choose(size_t options) {
    if (position_ < choices_.size()) return choices_[position_++].taken;
    choices_.push_back({0, options});
    ++position_;
    return 0;
  }
  // Moves to the next unexplored path; false when all are done.
  bool Advance() {
    // Drops the points at the end whose last option has been taken, then steps the deepest one
    // that has options left. For example, taken/options of 0/2, 1/2 loses its second entry,
    // because 1 + 1 >= 2, and becomes 1/2. The next execution replays that 1 and takes option 0 at
    // each point after it.
    while (!choices_.empty() && choices_.back().taken + 1 >= choices_.back().options)
      choices_.pop_back();
    // The list also is empty when the execution never reached a choice; its single path has then
    // been walked.
    if (choices_.empty()) return false;
    ++choices_.back().taken;
    // Only this reset starts a replay, so exactly one execution may run between two calls of
    // Advance.
    position_ = 0;
    return true;
  }

 private:
  // `taken` is always below `options`: it starts at 0 and Advance raises it only while a further
  // option exists.
  struct Choice {
    size_t taken;
    size_t options;
  };
  std::vector<Choice> choices_;
  size_t position_ = 0;
};

// Three distinct tags, so that an error can be traced to the context, to the throwing Perform or
// to the job's report. CheckDelivered compares the code of this one to see that a wrapped failure
// carries the context's tag.
const Common::LineTag kContextTag = Common::MakeLineTag(Async::Testing::kTestFile, "Context", 7);
const Common::LineTag kThrowTag = Common::MakeLineTag(Async::Testing::kTestFile, "Perform", 8);
const Common::LineTag kReportTag = Common::MakeLineTag(Async::Testing::kTestFile, "Report", 9);

// One control and one run, with this object playing every other party. The nested Action, Job and
// Finishing forward to it, and each callout opens an Opportunity in which pending events may
// happen. Everything runs on one thread, so an ordering depends on the walker's choices alone. An
// Execution is used for one Go; the next path needs a new one.
class Execution {
 public:
  Execution(const Scenario& scenario, ChoiceWalker& walker)
      : scenario_(scenario),
        walker_(walker),
        context_(kContextTag, u"the test context"),
        cancelsLeft_(scenario.cancels) {
    // The report is made in advance so that the checks can later compare its node with the
    // delivered one. For kNone it stays a default error that is never handed to the control.
    switch (scenario.completion) {
      case Completion::kSuccess:
        report_ = Common::Error();
        break;
      case Completion::kFailure:
        report_ = Common::Error(0x12340001, kReportTag);
        break;
      case Completion::kCancellation:
        report_ = Common::Error(Async::kJobCancelled, kReportTag);
        break;
      case Completion::kNone:
        break;
    }
  }

  // Plays the whole ordering. The start of the run is logged before Run is called, so a cancel
  // from the first Opportunity counts as one between runs and everything later as one during or
  // after the run. The last Opportunity makes whatever is still pending happen, so when Go returns
  // the run has finished and no cancels are left.
  void Go() {
    Opportunity(Where::kBeforeRun);
    Log(Event::kRunStart, Where::kBeforeRun);
    Action action(*this);
    control_.Run(action, &finishing_, scenario_.description ? &context_ : nullptr);
    Opportunity(Where::kAfterRun);
  }

  const std::vector<Logged>& log() const { return log_; }
  const Common::Error& report() const { return report_; }
  const Common::Error& thrown() const { return thrown_; }
  const Async::DescriptiveEntity& context() const { return context_; }
  int handlerCalls() const { return handlerCalls_; }
  const Common::Error& delivered() const { return delivered_; }
  // Perform stores the handler as its first step, so a null pointer proves that the action was
  // never entered.
  bool performEntered() const { return jobHandler_ != nullptr; }
  State finalState() const { return control_.GetState(); }
  JobControl& control() { return control_; }

  // Prints the log in order, for example "Run (before Run); C (in Perform); E (in Perform);
  // finished (in handler); ", which is enough to replay a failing ordering by hand.
  std::string Describe() const {
    static const char* const kEvents[] = {"Run", "E", "C", "X", "finished"};
    static const char* const kWheres[] = {"before Run", "in Perform", "in job Cancel", "in handler",
                                          "after Run"};
    std::ostringstream text;
    for (const Logged& entry : log_) {
      text << kEvents[static_cast<int>(entry.event)] << " ("
           << kWheres[static_cast<int>(entry.where)] << "); ";
    }
    return text.str();
  }

 private:
  class Action : public Async::Action {
   public:
    explicit Action(Execution& execution) : execution_(execution) {}
    std::shared_ptr<Async::Job> Perform(Async::ActionHandler& handler) override {
      return execution_.Perform(handler);
    }

   private:
    Execution& execution_;
  };

  class Job : public Async::BaseJob {
   public:
    explicit Job(Execution& execution) : execution_(execution) {}
    // The control calls this from the Run thread in state 6 or from a Cancel in state 8. A report
    // chosen here takes the control to 7 or 9, and a second cancel chosen here finds a cancel that
    // is already being delivered.
    void Cancel() override { execution_.Opportunity(Where::kInJobCancel); }

   private:
    Execution& execution_;
  };

  class Finishing : public Async::ActionHandler {
   public:
    explicit Finishing(Execution& execution) : execution_(execution) {}
    // The end of the run is logged before the Opportunity, so a cancel made inside this call is
    // classified as one after the finish. Only cancels can be pending here: either the job has
    // reported, or it never will.
    void Completed(const Common::Error& result) override {
      ++execution_.handlerCalls_;
      execution_.delivered_ = result;
      execution_.Log(Event::kFinished, Where::kInHandler);
      execution_.Opportunity(Where::kInHandler);
    }

   private:
    Execution& execution_;
  };

  std::shared_ptr<Async::Job> Perform(Async::ActionHandler& handler) {
    // Must come before the Opportunity: CompletionRunnable offers a report only once the handler
    // is known, and a report during Perform is one of the orderings to cover.
    jobHandler_ = &handler;
    Opportunity(Where::kInPerform);
    Log(Event::kPerformEnd, Where::kInPerform);
    performEnded_ = true;
    if (scenario_.perform == PerformOutcome::kThrows) {
      thrown_ = Common::Error(0x12340002, kThrowTag);
      // The member keeps the same error, so CheckDelivered can ask for its very node as the cause
      // of the delivered result.
      throw thrown_;
    }
    // With a null job the run still waits for Completed, which can come later through the stored
    // handler. A cancel then has no job to go to, and no kInJobCancel point is reached.
    return scenario_.perform == PerformOutcome::kReturnsJob ? job_ : nullptr;
  }

  // A report is possible once, after Perform has been entered. A run cancelled before it started
  // never sets the handler and so never gets a report.
  bool CompletionRunnable() const {
    if (completed_ || jobHandler_ == nullptr || scenario_.completion == Completion::kNone)
      return false;
    // A job whose Perform threw never reports afterwards.
    return scenario_.perform != PerformOutcome::kThrows || !performEnded_;
  }

  // Lets pending events happen here, in every order the walker asks for.
  void Opportunity(Where where) {
    // The options are built anew in each round, because an event may open a nested Opportunity
    // that uses up others. With the report and one cancel pending after Run, choosing the cancel
    // can enter the job's Cancel, where the report may happen too. Back here nothing is left, the
    // count is 0 and the loop ends.
    for (;;) {
      std::vector<Event> options;
      if (CompletionRunnable()) options.push_back(Event::kCompleted);
      if (cancelsLeft_ > 0) options.push_back(Event::kCancel);
      // Going on is a choice everywhere but at the end, where whatever is
      // pending must happen; inside a Perform that must report before it
      // throws, only once it has reported.
      const bool mustReportFirst = where == Where::kInPerform &&
                                   scenario_.perform == PerformOutcome::kThrows &&
                                   scenario_.completion != Completion::kNone && !completed_;
      const bool mayGoOn = where != Where::kAfterRun && !mustReportFirst;
      const size_t count = options.size() + (mayGoOn ? 1 : 0);
      // Reached only after Run. At the other points going on is an option, or a report that must
      // come first is itself on the list.
      if (count == 0) return;
      const size_t choice = walker_.Choose(count);
      // Going on is numbered after the events. With a report and a cancel pending, 0 is the
      // report, 1 the cancel and 2 going on, so the first path through a tree makes events happen
      // as early as possible.
      if (choice == options.size()) return;  // go on
      // Logged before the call, since the call may log events of its own, such as the finish,
      // which must appear after their cause.
      Log(options[choice], where);
      if (options[choice] == Event::kCompleted) {
        // Set before the call: Completed may run the finishing handler inside itself, and the
        // Opportunity there must not offer the same report again.
        completed_ = true;
        jobHandler_->Completed(report_);
      } else {
        // Counted down before the call for the same reason. With two cancels, the Opportunity
        // inside the job's Cancel sees one left, so the nesting comes to an end.
        --cancelsLeft_;
        control_.Cancel();
      }
    }
  }

  void Log(Event event, Where where) { log_.push_back({event, where}); }

  const Scenario scenario_;
  ChoiceWalker& walker_;
  Async::CommonDescriptiveEntity context_;
  std::shared_ptr<Async::Job> job_ = std::make_shared<Job>(*this);
  Finishing finishing_{*this};
  // Declared after the context, the job and the finishing handler, so it is destroyed before them
  // and the pointers it was given stay valid for its whole life.
  JobControl control_;
  Async::ActionHandler* jobHandler_ = nullptr;
  bool performEnded_ = false;
  bool completed_ = false;
  int cancelsLeft_;
  Common::Error report_;
  Common::Error thrown_;
  int handlerCalls_ = 0;
  Common::Error delivered_;
  std::vector<Logged> log_;
};

// What an ordering looks like, as far as its outcome depends on it.
enum class Performed { kNever, kReturned, kThrew };
// Only the first cancel before the finish is part of the key. A second one finds the cancel
// already recorded or on its way and changes neither the delivered result nor the final state.
enum class FirstCancel { kNone, kBeforeRun, kDuringPerform, kAfterPerform };
enum class Reported { kNone, kDuringPerform, kAfterPerform };

// What the finishing handler receives.
enum class Delivered {
  kPreventiveCancel,  // 0x00F90002 from PreventiveCancel
  kPerformError,      // 0x00F90006 caused by the thrown error
  kAsReported,        // the job's report, unchanged
  kWrappedIfFailure,  // a failing report wrapped in 0x00F90004 when there
                      // is a description; otherwise as reported
};
// How the control ends, before cancels that arrive after the run finished
// (which always leave STATE_CANCEL_SCHEDULED_WAIT_ALL).
enum class Ends { kIdle, kCancelScheduled, kIdleIfCancelledElseScheduled };

// The first three fields are the key, the last two the outcome. A key may appear only once in the
// table, since FindExpectation takes the first match. A cancel after Perform with a report during
// Perform has no row: such a run finishes as soon as Perform has returned, so the cancel counts as
// one after the finish.
struct Expectation {
  Performed performed;
  FirstCancel firstCancel;  // the first cancel before the run finished
  Reported reported;
  Delivered delivered;
  Ends ends;
};

// The one table of expectations.
constexpr Expectation kExpectations[] = {
    // A cancel between runs: the action is never performed.
    {Performed::kNever, FirstCancel::kBeforeRun, Reported::kNone, Delivered::kPreventiveCancel,
     Ends::kIdle},
    // Perform threw: its error is the result, and consumes any cancel.
    {Performed::kThrew, FirstCancel::kNone, Reported::kNone, Delivered::kPerformError, Ends::kIdle},
    {Performed::kThrew, FirstCancel::kNone, Reported::kDuringPerform, Delivered::kPerformError,
     Ends::kIdle},
    {Performed::kThrew, FirstCancel::kDuringPerform, Reported::kNone, Delivered::kPerformError,
     Ends::kIdle},
    {Performed::kThrew, FirstCancel::kDuringPerform, Reported::kDuringPerform,
     Delivered::kPerformError, Ends::kIdle},
    // No cancel: a report during Perform is wrapped, one after it is not.
    {Performed::kReturned, FirstCancel::kNone, Reported::kDuringPerform,
     Delivered::kWrappedIfFailure, Ends::kIdle},
    {Performed::kReturned, FirstCancel::kNone, Reported::kAfterPerform, Delivered::kAsReported,
     Ends::kIdle},
    // Cancelled and reported during Perform: the cancel was never delivered.
    {Performed::kReturned, FirstCancel::kDuringPerform, Reported::kDuringPerform,
     Delivered::kWrappedIfFailure, Ends::kCancelScheduled},
    // Cancel delivered: consumed only by a report that carries a cancellation.
    {Performed::kReturned, FirstCancel::kDuringPerform, Reported::kAfterPerform,
     Delivered::kWrappedIfFailure, Ends::kIdleIfCancelledElseScheduled},
    {Performed::kReturned, FirstCancel::kAfterPerform, Reported::kAfterPerform,
     Delivered::kWrappedIfFailure, Ends::kIdleIfCancelledElseScheduled},
};

// The key for the table plus one flag kept apart from it, because a cancel after the finish
// changes the final state of any row in the same way.
struct Classified {
  Performed performed;
  FirstCancel firstCancel;
  Reported reported;
  bool cancelAfterFinish;
};

// Derives the key from the harness's log alone, never from the control's state, so that a control
// in a wrong state cannot bend its own expectation. The log "X (before Run); Run (before Run);
// finished (in handler)" gives kNever, kBeforeRun and kNone.
Classified Classify(const Execution& execution, const Scenario& scenario) {
  // kNever holds unless a kPerformEnd is found, which is what tells a cancelled start from a
  // performed run.
  Classified c{Performed::kNever, FirstCancel::kNone, Reported::kNone, false};
  bool runStarted = false;
  bool performEnded = false;
  bool finished = false;
  for (const Logged& entry : execution.log()) {
    switch (entry.event) {
      case Event::kRunStart:
        runStarted = true;
        break;
      case Event::kPerformEnd:
        performEnded = true;
        c.performed =
            scenario.perform == PerformOutcome::kThrows ? Performed::kThrew : Performed::kReturned;
        break;
      case Event::kCompleted:
        c.reported = performEnded ? Reported::kAfterPerform : Reported::kDuringPerform;
        break;
      case Event::kCancel:
        // Looks at the finish first. A cancel made in the handler or later belongs to the next run
        // and must not be taken for the first cancel of this one.
        if (finished) {
          c.cancelAfterFinish = true;
        } else if (c.firstCancel == FirstCancel::kNone) {
          c.firstCancel = !runStarted     ? FirstCancel::kBeforeRun
                          : !performEnded ? FirstCancel::kDuringPerform
                                          : FirstCancel::kAfterPerform;
        }
        break;
      case Event::kFinished:
        finished = true;
        break;
    }
  }
  return c;
}

// Returns a pointer into the table; the caller collects these addresses to see which rows were
// reached. Null means that the table lacks a row for an ordering that can happen.
const Expectation* FindExpectation(const Classified& c) {
  for (const Expectation& e : kExpectations) {
    if (e.performed == c.performed && e.firstCancel == c.firstCancel && e.reported == c.reported)
      return &e;
  }
  return nullptr;
}

// Gives 60 scenarios: a returned job and a returned null have 3 completions each, a throwing
// Perform has 4, and each of these 10 pairs comes with 0, 1 or 2 cancels, with and without a
// description (10 * 3 * 2).
std::vector<Scenario> AllScenarios() {
  std::vector<Scenario> scenarios;
  for (PerformOutcome perform :
       {PerformOutcome::kReturnsJob, PerformOutcome::kReturnsNull, PerformOutcome::kThrows}) {
    for (Completion completion : {Completion::kSuccess, Completion::kFailure,
                                  Completion::kCancellation, Completion::kNone}) {
      // Without a report such a run would never finish, and the check for exactly one handler call
      // could not hold.
      if (completion == Completion::kNone && perform != PerformOutcome::kThrows) continue;
      for (int cancels = 0; cancels <= 2; ++cancels) {
        for (bool description : {false, true})
          scenarios.push_back({perform, completion, cancels, description});
      }
    }
  }
  return scenarios;
}

// The ASSERT in here leaves only this function. The calling test therefore asks for failures
// itself before it goes on to the next ordering.
void CheckDelivered(const Execution& execution, const Scenario& scenario, Delivered delivered) {
  const Common::Error& result = execution.delivered();
  switch (delivered) {
    case Delivered::kPreventiveCancel:
      EXPECT_EQ(result.GetCode(), Async::kJobCancelled);
      ASSERT_NE(result.GetNode(), nullptr);
      EXPECT_STREQ(result.GetNode()->tag.function, "PreventiveCancel");
      // Function and line of the tag are literals in the control's error, not values taken from
      // its source at build time; they must be changed here together with that tag.
      EXPECT_EQ(result.GetNode()->tag.line, 155u);
      EXPECT_FALSE(execution.performEntered()) << "a cancelled run performed its action";
      return;
    case Delivered::kPerformError:
      EXPECT_EQ(result.GetCode(), Async::kOperationError);
      // Compares nodes, not codes, so an equal error built anew would not pass for the one that
      // was thrown.
      EXPECT_EQ(result.GetCause().GetNode(), execution.thrown().GetNode())
          << "the thrown error is not the cause";
      return;
    case Delivered::kAsReported:
      EXPECT_EQ(result.GetNode(), execution.report().GetNode());
      return;
    case Delivered::kWrappedIfFailure:
      // A success is never wrapped, and without a description there is nothing to wrap a failure
      // in. In both cases the report must arrive with its own node.
      if (!execution.report().IsFailure() || !scenario.description) {
        EXPECT_EQ(result.GetNode(), execution.report().GetNode());
        return;
      }
      EXPECT_EQ(result.GetCode(), Async::kFailureInContext);
      EXPECT_EQ(result.GetMessage(), u"the test context");
      EXPECT_EQ(result.GetNode()->tag.code, kContextTag.code);
      EXPECT_EQ(result.GetCause().GetNode(), execution.report().GetNode())
          << "the report is not the cause";
      return;
  }
}

TEST(JobControlOrderingTest, EveryOrderingFinishesOnceWithTheExpectedResultAndState) {
  // Lives outside both loops, so the final check for assertions covers every ordering, including
  // those raised when a control is destroyed at the end of an iteration.
  Common::Testing::TraceRecorder recorder;
  std::set<const Expectation*> used;
  size_t orderings = 0;
  for (const Scenario& scenario : AllScenarios()) {
    ChoiceWalker walker;
    do {
      // A new control for each path; only the walker lives on, since it holds the choices to
      // replay.
      Execution execution(scenario, walker);
      execution.Go();
      ++orderings;
      SCOPED_TRACE(execution.Describe() +
                   (scenario.description ? " with description" : " without description"));

      const Classified c = Classify(execution, scenario);
      const Expectation* expectation = FindExpectation(c);
      ASSERT_NE(expectation, nullptr) << "an ordering the table does not cover";
      used.insert(expectation);

      EXPECT_EQ(execution.handlerCalls(), 1);
      CheckDelivered(execution, scenario, expectation->delivered);
      State expected = State::STATE_BEGIN;
      switch (expectation->ends) {
        case Ends::kIdle:
          break;
        case Ends::kCancelScheduled:
          expected = State::STATE_CANCEL_SCHEDULED_WAIT_ALL;
          break;
        // A cancel that reached the run is used up only by a report that carries a cancellation.
        // With kCancellation the control ends idle, with kSuccess or kFailure it ends in state 3
        // and the next run would be cancelled.
        case Ends::kIdleIfCancelledElseScheduled:
          if (scenario.completion != Completion::kCancellation)
            expected = State::STATE_CANCEL_SCHEDULED_WAIT_ALL;
          break;
      }
      // Overrides the row: a cancel after the finish finds state 0, or 3 already, and leaves 3 in
      // both cases.
      if (c.cancelAfterFinish) expected = State::STATE_CANCEL_SCHEDULED_WAIT_ALL;
      EXPECT_EQ(execution.finalState(), expected);
      // Stops at the first failing ordering, since one fault would otherwise repeat through
      // hundreds of paths and bury the log that shows it.
      if (HasFatalFailure() || HasNonfatalFailure()) return;
    } while (walker.Advance());
  }
  // Proves the table has no dead rows: each of its 10 rows must have been the expectation of some
  // ordering.
  EXPECT_EQ(used.size(), std::size(kExpectations)) << "a row of the table no ordering reaches";
  EXPECT_GT(orderings, 100u);
  EXPECT_TRUE(Async::Testing::AssertionTexts(recorder).empty())
      << "an ordering raised a safe assertion";
}

// ---------------------------------------------------------------------------
// Edge cases outside the orderings.
// ---------------------------------------------------------------------------

TEST(JobControlTest, ControlsMadeOnThreadsStartedTogetherHaveDistinctIdentifiers) {
  // Enough controls per thread to use up several identifier blocks each.
  constexpr size_t kThreads = 8;
  constexpr size_t kPerThread = 300;
  // Sized before the threads start, so each thread appends to its own inner vector and the outer
  // one never moves.
  std::vector<std::vector<uint64_t>> ids(kThreads);
  std::atomic<size_t> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      // Holds the threads until all have started, so that they draw from the identifier counter at
      // the same time and not one after another.
      while (!go.load(std::memory_order_acquire)) {
      }
      // Each control is a temporary that is destroyed idle at once; only its identifier is kept.
      for (size_t i = 0; i < kPerThread; ++i) ids[t].push_back(JobControl().GetId());
    });
  }
  while (ready.load() < kThreads) {
  }
  go.store(true, std::memory_order_release);
  for (std::thread& thread : threads) thread.join();

  std::set<uint64_t> distinct;
  for (const auto& thread : ids) distinct.insert(thread.begin(), thread.end());
  // Equal identifiers would collapse in the set, so anything below 8 * 300 = 2400 means that one
  // was given out twice.
  EXPECT_EQ(distinct.size(), kThreads * kPerThread);
  EXPECT_EQ(distinct.count(0), 0u);
}

TEST(JobControlTest, ACancelOnAnIdleControlCancelsTheNextRunWithoutPerforming) {
  JobControl control;
  Async::Testing::RecordingHandler handler;
  Async::Testing::CapturingAction action;

  // Takes the control from 0 to 3. The Run below finds 3, delivers the cancellation and returns to
  // 0, so the cancel is consumed and would not touch a further run.
  control.Cancel();
  EXPECT_EQ(control.GetState(), State::STATE_CANCEL_SCHEDULED_WAIT_ALL);
  control.Run(action, &handler, nullptr);

  EXPECT_EQ(action.handler, nullptr) << "the action was performed";
  ASSERT_EQ(handler.Calls(), 1);
  EXPECT_EQ(handler.last.GetCode(), Async::kJobCancelled);
  EXPECT_EQ(handler.last.GetMessage(),
            Common::String(Common::GetLocalizedText(Catalogue::kJobCancelled)));
  EXPECT_EQ(control.GetState(), State::STATE_BEGIN);
}

// Each case walks 0, 1, 8, 4 and then ends the run with a different report. Only a report that
// carries a cancellation takes the path through 10 to 0; the others leave 3.
TEST(JobControlTest, AJobCompletingNormallyAfterItsCancelLeavesTheCancelScheduled) {
  const struct {
    const char* name;
    Common::Error result;
    State ends;
  } kCases[] = {
      {"success", Common::Error(), State::STATE_CANCEL_SCHEDULED_WAIT_ALL},
      {"a failure", Common::Error(0x12340001, Async::Testing::kTestTag),
       State::STATE_CANCEL_SCHEDULED_WAIT_ALL},
      {"a cancellation", Common::Error(Async::kJobCancelled, Async::Testing::kTestTag),
       State::STATE_BEGIN},
      {"a cancellation as cause",
       [] {
         Common::Error e(0x12340001, Async::Testing::kTestTag);
         // The outer code is an ordinary failure here. The cancellation sits one level down, which
         // shows that the causes count as well when the control looks for one.
         e.SetCause(Common::Error(Async::kJobCancelled, Async::Testing::kTestTag));
         return e;
       }(),
       State::STATE_BEGIN},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto job = std::make_shared<Async::Testing::CountingJob>();
    Async::Testing::CapturingAction action(job);
    Async::Testing::RecordingHandler handler;
    JobControl control;
    control.Run(action, &handler, nullptr);

    control.Cancel();
    EXPECT_EQ(job->cancels.load(), 1);
    // The handler is the control itself and so still valid after Run has returned; the job may
    // report through it later.
    action.handler->Completed(c.result);

    EXPECT_EQ(handler.Calls(), 1);
    EXPECT_EQ(control.GetState(), c.ends);
  }
}

TEST(JobControlTest, AFailingPerformIsTracedAndDeliveredAndConsumesAPendingCancel) {
  class Throwing : public Async::Action {
   public:
    std::shared_ptr<Async::Job> Perform(Async::ActionHandler&) override {
      throw Common::Error(0x12340001, Async::Testing::kTestTag);
    }
  };
  class CancelsThenThrows : public Async::Action {
   public:
    explicit CancelsThenThrows(JobControl& control) : control_(control) {}
    std::shared_ptr<Async::Job> Perform(Async::ActionHandler&) override {
      // Moves the control from 0 to 3 while Perform runs, so the throw below leaves state 3 for 10
      // and the pending cancel ends with this run.
      control_.Cancel();
      throw Common::Error(0x12340001, Async::Testing::kTestTag);
    }

   private:
    JobControl& control_;
  };
  for (bool cancelFirst : {false, true}) {
    SCOPED_TRACE(cancelFirst ? "cancelled during Perform" : "not cancelled");
    Common::Testing::TraceRecorder recorder;
    JobControl control;
    Async::Testing::RecordingHandler handler;
    Throwing throwing;
    CancelsThenThrows cancelling(control);

    // The two actions have unrelated types, so one branch is cast to the common base; the other
    // then converts to it.
    control.Run(cancelFirst ? static_cast<Async::Action&>(cancelling) : throwing, &handler,
                nullptr);

    ASSERT_EQ(handler.Calls(), 1);
    EXPECT_EQ(handler.last.GetCode(), Async::kOperationError);
    EXPECT_EQ(Async::Testing::CauseCode(handler.last), 0x12340001u);
    EXPECT_EQ(control.GetState(), State::STATE_BEGIN);
    const auto errors = Async::Testing::ErrorRecords(recorder);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].level, 4);
    // The traced error is the same node as the delivered one, so the outcome is built once and
    // used for both.
    EXPECT_EQ(errors[0].error.GetNode(), handler.last.GetNode());
  }
}

// A trace logic that fails while the failed Perform's outcome is traced
// (for want of memory, or with an error of its own) does not cost the
// handler that outcome: it is delivered exactly once all the same.
TEST(JobControlTest, AThrowingTraceLogicDoesNotKeepAFailedPerformsOutcomeFromTheHandler) {
  class ThrowingTraceLogic : public Common::TraceLogic {
   public:
    // Registered for the lifetime of the object. The test declares it before the control, so it
    // stays registered until the control is gone.
    explicit ThrowingTraceLogic(bool throwsError) : throwsError_(throwsError) {
      Common::RegisterTraceLogic(this);
    }
    ~ThrowingTraceLogic() override { Common::UnregisterTraceLogic(this); }
    void TextRecordWithContext(void*, int32_t, uint16_t, uint16_t, const char16_t*) override {}
    void ExtendedTextRecordWithContext(void*, int32_t, uint16_t, uint16_t, const char16_t*,
                                       uint64_t, uint32_t) override {}
    void ErrorRecordWithContext(void*, int32_t, const Common::Error&) override {
      if (throwsError_) throw Common::Error(0x12340009, Async::Testing::kTestTag);
      throw std::bad_alloc();
    }
    bool WantsAllLevels() const override { return true; }

   private:
    const bool throwsError_;
  };
  class Throwing : public Async::Action {
   public:
    std::shared_ptr<Async::Job> Perform(Async::ActionHandler&) override {
      throw Common::Error(0x12340001, Async::Testing::kTestTag);
    }
  };
  for (bool throwsError : {false, true}) {
    SCOPED_TRACE(throwsError ? "trace throws an error" : "trace throws bad_alloc");
    ThrowingTraceLogic logic(throwsError);
    JobControl control;
    Async::Testing::RecordingHandler handler;
    Throwing throwing;

    // Neither exception may leave Run: the caller would take the run for unfinished although the
    // handler gets its outcome.
    EXPECT_NO_THROW(control.Run(throwing, &handler, nullptr));

    ASSERT_EQ(handler.Calls(), 1);
    EXPECT_EQ(handler.last.GetCode(), Async::kOperationError);
    EXPECT_EQ(Async::Testing::CauseCode(handler.last), 0x12340001u);
    EXPECT_EQ(control.GetState(), State::STATE_BEGIN);
  }
}

// A Perform that hands its work to another thread and then throws, while
// that thread completes the job at the same moment: the failed Perform's
// outcome is delivered once, nothing races on the run's result (the tsan
// preset runs this), and the control ends idle whichever side came first.
// A completion that arrives once the run has ended is a protocol violation:
// it raises its assertion and changes nothing.
TEST(JobControlTest, AThrowingPerformRacingItsJobsCompletionFinishesOnceAndEndsIdle) {
  constexpr int kRuns = 2000;
  struct Meeting {
    std::atomic<int> arrived{0};
    std::atomic<Async::ActionHandler*> handler{nullptr};
    std::atomic<bool> completed{false};
    // Both sides arrive, then go on together.
    void Meet() {
      // Each side calls this once per meeting. The first to arrive spins at 1, and the second
      // raises the count to 2 and releases both, so the throw and the Completed start as close
      // together as possible.
      arrived.fetch_add(1, std::memory_order_acq_rel);
      while (arrived.load(std::memory_order_acquire) < 2) {
      }
    }
  };
  class HandsOnThenThrows : public Async::Action {
   public:
    explicit HandsOnThenThrows(Meeting& meeting) : meeting_(meeting) {}
    std::shared_ptr<Async::Job> Perform(Async::ActionHandler& handler) override {
      // Published before the meeting, because the job's thread waits for the pointer before it
      // joins in. The other way round, both sides would wait for each other for ever.
      meeting_.handler.store(&handler, std::memory_order_release);
      meeting_.Meet();
      throw Common::Error(0x12340001, Async::Testing::kTestTag);
    }

   private:
    Meeting& meeting_;
  };

  Common::Testing::TraceRecorder recorder;
  // Held by pointer because a Meeting contains atomics and cannot be moved when the vector grows.
  std::vector<std::unique_ptr<Meeting>> meetings;
  for (int i = 0; i < kRuns; ++i) meetings.push_back(std::make_unique<Meeting>());
  // All controls live until the job's thread has been joined. A Completed may reach a control
  // after its run has ended, and the control must still exist then.
  std::vector<JobControl> controls(kRuns);
  std::vector<Async::Testing::RecordingHandler> handlers(kRuns);
  std::thread job([&] {
    for (auto& meeting : meetings) {
      Async::ActionHandler* handler = nullptr;
      while ((handler = meeting->handler.load(std::memory_order_acquire)) == nullptr) {
      }
      meeting->Meet();
      // This code must never reach the handler. If the report comes first it is dropped in favour
      // of the failed Perform; if it comes last, the run has ended.
      handler->Completed(Common::Error(0x12340002, Async::Testing::kTestTag));
      meeting->completed.store(true, std::memory_order_release);
    }
  });
  for (int i = 0; i < kRuns; ++i) {
    HandsOnThenThrows action(*meetings[i]);
    controls[i].Run(action, &handlers[i], nullptr);
    // Waits for the job's call to return, so the two threads go through the runs in step and each
    // race concerns one control only.
    while (!meetings[i]->completed.load(std::memory_order_acquire)) {
    }
  }
  job.join();

  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    ASSERT_EQ(handlers[i].Calls(), 1);
    EXPECT_EQ(handlers[i].last.GetCode(), Async::kOperationError) << "the failed Perform's outcome";
    ASSERT_EQ(controls[i].GetState(), State::STATE_BEGIN);
  }
  const std::string kLate = Async::Testing::AssertionText(
      "!\"State logic broken. Second Completed() called.\"", "common/async/job_control", 478);
  // How many completions came too late depends on timing and may be none. The loop therefore
  // checks only that no other assertion was raised.
  for (const std::string& text : Async::Testing::AssertionTexts(recorder)) EXPECT_EQ(text, kLate);
}

// Only Common::Error and std::bad_alloc become results. Anything else passes through Run, so the
// handler is not called and the control is not ready for another run; it is destroyed here without
// further use.
TEST(JobControlTest, AStandardExceptionFromPerformReachesTheCallerOfRun) {
  class Throwing : public Async::Action {
   public:
    std::shared_ptr<Async::Job> Perform(Async::ActionHandler&) override {
      throw std::runtime_error("not ours");
    }
  };
  JobControl control;
  Async::Testing::RecordingHandler handler;
  Throwing action;

  EXPECT_THROW(control.Run(action, &handler, nullptr), std::runtime_error);
  EXPECT_EQ(handler.Calls(), 0);
}

// The missing handler is noticed only when the run finishes. There is nobody to deliver to, so the
// error goes to the trace alone, and the control still returns to idle.
TEST(JobControlTest, ARunWithoutHandlerTracesTheMissingHandler) {
  Common::Testing::TraceRecorder recorder;
  JobControl control;
  Async::Testing::InlineAction action;

  control.Run(action, nullptr, nullptr);

  const auto errors = Async::Testing::ErrorRecords(recorder);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].level, 4);
  EXPECT_EQ(errors[0].error.GetCode(), Async::kNoResultHandler);
  EXPECT_EQ(errors[0].error.GetMessage(),
            u"Can't perform JobControl::SafeFinishRun with null handler.");
  EXPECT_STREQ(errors[0].error.GetNode()->tag.function, "FinishRun");
  EXPECT_EQ(errors[0].error.GetNode()->tag.line, 665u);
  EXPECT_EQ(control.GetState(), State::STATE_BEGIN);
}

// An exception from the handler cannot be delivered anywhere, since the handler was the receiver.
// It is traced with the thrown error as cause, and Run returns normally.
TEST(JobControlTest, AThrowingFinishingHandlerIsTracedAndTheControlIsIdle) {
  class Throwing : public Async::ActionHandler {
   public:
    void Completed(const Common::Error&) override {
      throw Common::Error(0x12340001, Async::Testing::kTestTag);
    }
  };
  Common::Testing::TraceRecorder recorder;
  JobControl control;
  Throwing handler;
  Async::Testing::InlineAction action;

  control.Run(action, &handler, nullptr);

  const auto errors = Async::Testing::ErrorRecords(recorder);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].level, 4);
  EXPECT_EQ(errors[0].error.GetCode(), Async::kOperationError);
  EXPECT_EQ(errors[0].error.GetNode()->tag.line, 69u);
  EXPECT_EQ(Async::Testing::CauseCode(errors[0].error), 0x12340001u);
  EXPECT_EQ(control.GetState(), State::STATE_BEGIN);
}

TEST(JobControlTest, TheFinishingHandlerMayStartTheNextRun) {
  class Chaining : public Async::ActionHandler {
   public:
    Chaining(JobControl& control, Async::Action& action) : control_(control), action_(action) {}
    void Completed(const Common::Error&) override {
      // Starts a run from inside the finish of the previous one. That works because the control
      // has left state 10 and forgotten its handler before it makes this call. The counter goes 1,
      // 2, 3 and the third call starts nothing, which gives three runs nested in one another.
      if (++runs_ < 3) control_.Run(action_, this, nullptr);
    }
    int runs_ = 0;

   private:
    JobControl& control_;
    Async::Action& action_;
  };
  JobControl control;
  Async::Testing::InlineAction action;
  Chaining handler(control, action);

  control.Run(action, &handler, nullptr);

  EXPECT_EQ(handler.runs_, 3);
  EXPECT_EQ(control.GetState(), State::STATE_BEGIN);
}

// Each case makes exactly one Completed too many, in a different state. The first report must
// still decide the result, so one handler call and the normal final state are expected beside the
// assertion.
TEST(JobControlTest, ProtocolViolationsRaiseTheirAssertionAndChangeNothing) {
  // The violations are seen only through their traced assertions, so a build that does not trace
  // them has nothing to compare.
  if (!Async::Testing::AssertionsAreTraced()) GTEST_SKIP() << "safe assertions are not traced here";
  const std::string kSecondCompleted = "!\"State logic broken. Second Completed() called.\"";
  const std::string kSecondCompletedMaybe = "!\"State logic broken. Second Completed() called?\"";
  const struct {
    const char* name;
    // Brings the control into the state under test and makes the violation.
    std::function<void(JobControl&, Async::Testing::CapturingAction&,
                       Async::Testing::RecordingHandler&)>
        violate;
    std::string expression;
    int line;
    State ends;
  } kCases[] = {
      {"second Completed during Perform (2)",
       [](JobControl& control, Async::Testing::CapturingAction&,
          Async::Testing::RecordingHandler& handler) {
         // The first report takes 0 to 2. The second finds 2 and is refused, and the return of
         // Perform then finishes the run through 10 to 0.
         class Twice : public Async::Action {
          public:
           std::shared_ptr<Async::Job> Perform(Async::ActionHandler& h) override {
             h.Completed(Common::Error());
             h.Completed(Common::Error());
             return nullptr;
           }
         } twice;
         control.Run(twice, &handler, nullptr);
       },
       kSecondCompleted, 478, State::STATE_BEGIN},
      {"second Completed after a cancel during Perform (5)",
       [](JobControl& control, Async::Testing::CapturingAction&,
          Async::Testing::RecordingHandler& handler) {
         // Cancel takes 0 to 3 and the first report 3 to 5. The cancel never reached a job, so the
         // return of Perform finishes the run but leaves 3 for the next one.
         class Twice : public Async::Action {
          public:
           explicit Twice(JobControl& c) : c_(c) {}
           std::shared_ptr<Async::Job> Perform(Async::ActionHandler& h) override {
             c_.Cancel();
             h.Completed(Common::Error());
             h.Completed(Common::Error());
             return nullptr;
           }
           JobControl& c_;
         } twice(control);
         control.Run(twice, &handler, nullptr);
       },
       kSecondCompleted, 506, State::STATE_CANCEL_SCHEDULED_WAIT_ALL},
      {"second Completed inside the job's Cancel after Perform (7)",
       [](JobControl& control, Async::Testing::CapturingAction&,
          Async::Testing::RecordingHandler& handler) {
         // The cancel made during Perform is delivered by the Run thread in state 6. The first
         // report from within that call leads to 7, where the second is refused. As the report is
         // a success, the cancel stays and the control ends in 3.
         struct Job : Async::BaseJob {
           Async::ActionHandler* h = nullptr;
           void Cancel() override {
             h->Completed(Common::Error());
             h->Completed(Common::Error());
           }
         };
         class Action : public Async::Action {
          public:
           explicit Action(JobControl& c) : c_(c) {}
           std::shared_ptr<Async::Job> Perform(Async::ActionHandler& h) override {
             auto job = std::make_shared<Job>();
             job->h = &h;
             c_.Cancel();
             return job;
           }
           JobControl& c_;
         } action(control);
         control.Run(action, &handler, nullptr);
       },
       kSecondCompleted, 523, State::STATE_CANCEL_SCHEDULED_WAIT_ALL},
      {"second Completed inside the job's Cancel (9)",
       [](JobControl& control, Async::Testing::CapturingAction&,
          Async::Testing::RecordingHandler& handler) {
         // The same calls, but Perform has returned and the cancelling thread delivers, so the
         // states are 8 and 9.
         struct Job : Async::BaseJob {
           Async::ActionHandler* h = nullptr;
           void Cancel() override {
             h->Completed(Common::Error());
             h->Completed(Common::Error());
           }
         };
         auto job = std::make_shared<Job>();
         Async::Testing::CapturingAction action(job);
         control.Run(action, &handler, nullptr);
         // The handler is known only after Perform has run, and must be set before the Cancel
         // below calls into the job.
         job->h = action.handler;
         control.Cancel();
       },
       kSecondCompletedMaybe, 540, State::STATE_CANCEL_SCHEDULED_WAIT_ALL},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Common::Testing::TraceRecorder recorder;
    JobControl control;
    Async::Testing::CapturingAction unused;
    Async::Testing::RecordingHandler handler;

    c.violate(control, unused, handler);

    const std::vector<std::string> texts = Async::Testing::AssertionTexts(recorder);
    // A single text shows that the first, rightful Completed raised nothing.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0],
              Async::Testing::AssertionText(c.expression, "common/async/job_control", c.line));
    EXPECT_EQ(handler.Calls(), 1);
    EXPECT_EQ(control.GetState(), c.ends);
  }
}

// --- A second Perform -------------------------------------------------------

// An action or a job made of callables, for the scenarios below.
class CallableAction : public Async::Action {
 public:
  explicit CallableAction(std::function<std::shared_ptr<Async::Job>(Async::ActionHandler&)> perform)
      : perform_(std::move(perform)) {}
  std::shared_ptr<Async::Job> Perform(Async::ActionHandler& handler) override {
    return perform_(handler);
  }

 private:
  std::function<std::shared_ptr<Async::Job>(Async::ActionHandler&)> perform_;
};

class CallableJob : public Async::BaseJob {
 public:
  void Cancel() override {
    // A job without a callback ignores its cancel, so the run goes on waiting for the report.
    if (onCancel) onCancel();
  }
  std::function<void()> onCancel;
};

// An error whose node calls `onDestroy` when its last reference goes: a
// callout from inside the control where it releases a result.
struct CallbackNode {
  // Must stay the first member: the control sees only a pointer to the header, and
  // DestroyCallbackNode casts it back to the whole node.
  Common::ErrorNode header;
  std::function<void()> onDestroy;
};

void DestroyCallbackNode(Common::ErrorNode* node) {
  auto* callback = reinterpret_cast<CallbackNode*>(node);
  // The callback is moved out and the node deleted before the call, so the callback may enter the
  // control again without meeting a half-released node.
  const std::function<void()> onDestroy = std::move(callback->onDestroy);
  delete callback;
  if (onDestroy) onDestroy();
}
// This and the next functions fill the places the table of operations needs; they give back
// nothing, since only the destruction of the node matters here.
Common::ErrorNode* CloneNothing(const Common::ErrorNode*) { return nullptr; }
void NoMessage(const Common::ErrorNode*, Common::String& out) { out.clear(); }
int64_t NoInteger(const Common::ErrorNode*, const char*) { return 0; }
const char* NoNarrow(const Common::ErrorNode*, const char*) { return nullptr; }
const char16_t* NoWide(const Common::ErrorNode*, const char*) { return nullptr; }
const char* NoNames(const Common::ErrorNode*) { return ""; }
// The entries are positional and must follow the order of the members of ErrorNodeOps.
constexpr Common::ErrorNodeOps kCallbackOps = {
    DestroyCallbackNode, CloneNothing, NoMessage, NoInteger, NoNarrow, NoWide, NoNames};

Common::Error CallbackError(std::function<void()> onDestroy) {
  auto* node = new CallbackNode{};
  // The one reference that the returned error takes over. When the last holder lets go, the count
  // ends and the callback runs.
  node->header.count = 1;
  node->header.code = 0x12340009;
  node->header.ops = &kCallbackOps;
  node->header.tag = Async::Testing::kTestTag;
  node->header.size = sizeof(Common::ErrorNode);
  node->onDestroy = std::move(onDestroy);
  return Common::Error::Adopt(&node->header);
}

// A Perform that returns (or throws) while the control stands in the state
// of another run's Perform: the run started by a Run from inside Perform, or
// on another thread during it. Each scenario reaches one of the lines of
// "Second Perform() called", then completes what it started, so that only
// its own assertion is raised.
TEST(JobControlTest, APerformEndingInAnotherRunsStateRaisesSecondPerformAtItsLine) {
  if (!Async::Testing::AssertionsAreTraced()) GTEST_SKIP() << "safe assertions are not traced here";
  const std::string kSecondPerform = "!\"State logic broken. Second Perform() called.\"";
  const std::string kSecondPerformMaybe = "!\"State logic broken. Second Perform() called?\"";
  const std::string kFinishBroken =
      "State() == STATE_CANCEL_SCHEDULED_WAIT_ALL && \"State logic broken.\"";
  const Common::Error kCancelled(Async::kJobCancelled, Async::Testing::kTestTag);

  // What every scenario shares: the control, the inner run's handler and
  // job, the handler the job reports to, and a gate for another thread.
  struct World {
    JobControl control;
    Async::Testing::RecordingHandler outer;
    Async::Testing::RecordingHandler inner;
    std::shared_ptr<CallableJob> job = std::make_shared<CallableJob>();
    Async::ActionHandler* reportTo = nullptr;
    std::atomic<bool> inCancel{false};
    std::atomic<bool> release{false};
    std::thread other;

    // Runs the control again, from inside its Perform: the inner action
    // hands out its handler, optionally cancels first, and returns the job
    // or null.
    void RunInner(bool cancelFirst, bool withJob) {
      CallableAction action([this, cancelFirst, withJob](Async::ActionHandler& handler) {
        // The inner run hands out the same object as the outer one, the control itself, so a
        // report through this pointer goes to whichever run the control now holds.
        reportTo = &handler;
        if (cancelFirst) control.Cancel();
        return withJob ? std::shared_ptr<Async::Job>(job) : nullptr;
      });
      control.Run(action, &inner, nullptr);
    }
    // The job's Cancel stops on another thread until released; with
    // `completeFirst` the job reports before it stops.
    void HoldTheJobsCancel(bool completeFirst) {
      // Keeps the control in state 6 or 8 for as long as the scenario needs, or in 9 when the job
      // reports first. The flag is raised only after that report, so the waiting thread finds the
      // final state of the hold.
      job->onCancel = [this, completeFirst] {
        if (completeFirst) reportTo->Completed(Common::Error());
        inCancel.store(true, std::memory_order_release);
        while (!release.load(std::memory_order_acquire)) {
        }
      };
    }
    void WaitForTheJobsCancel() {
      while (!inCancel.load(std::memory_order_acquire)) {
      }
    }
    // Joins as well as opens the gate, so whatever the other thread had left to do is done when
    // this returns. A second call finds nothing to join and is harmless.
    void Release() {
      release.store(true, std::memory_order_release);
      if (other.joinable()) other.join();
    }
  };
  enum class End { kReturns, kThrows };
  // The explicit return type is needed, as the body only returns nullptr or throws.
  const auto end = [](End how) -> std::shared_ptr<Async::Job> {
    if (how == End::kThrows) throw Common::Error(0x12340001, Async::Testing::kTestTag);
    return nullptr;
  };

  const struct {
    const char* name;
    // The outer Perform, with the handler it was given (the control).
    std::function<std::shared_ptr<Async::Job>(World&, Async::ActionHandler&)> perform;
    // Completes what is left, given a cancellation to report.
    std::function<void(World&, const Common::Error&)> after;
    std::string expression;
    int line;
  } kCases[] = {
      {"returns while the inner run waits for Completed (1)",
       [&](World& w, Async::ActionHandler&) {
         w.RunInner(false, true);
         return end(End::kReturns);
       },
       [](World& w, const Common::Error&) { w.reportTo->Completed(Common::Error()); },
       kSecondPerform, 220},
      {"returns while the inner run's cancel was delivered (4)",
       [&](World& w, Async::ActionHandler&) {
         // With no job to cancel, the inner run goes from 0 over 3 straight to 4. The outer return
         // then finds a run that waits for its report.
         w.RunInner(true, false);
         return end(End::kReturns);
       },
       [](World& w, const Common::Error& cancelled) { w.reportTo->Completed(cancelled); },
       kSecondPerform, 259},
      {"returns while another thread cancels the inner job (8)",
       [&](World& w, Async::ActionHandler&) {
         w.RunInner(false, true);
         w.HoldTheJobsCancel(false);
         // The cancel has to come from another thread: the job's Cancel blocks in state 8, and
         // this thread must go on to end the outer Perform meanwhile.
         w.other = std::thread([&w] { w.control.Cancel(); });
         w.WaitForTheJobsCancel();
         return end(End::kReturns);
       },
       [](World& w, const Common::Error& cancelled) {
         // Joining first lets the cancelling thread move 8 to 4. The cancellation reported next
         // then finishes the run and consumes the cancel.
         w.Release();
         w.reportTo->Completed(cancelled);
       },
       kSecondPerform, 302},
      {"returns while the inner job completes during its cancel (9)",
       [&](World& w, Async::ActionHandler&) {
         w.RunInner(false, true);
         w.HoldTheJobsCancel(true);
         w.other = std::thread([&w] { w.control.Cancel(); });
         w.WaitForTheJobsCancel();
         return end(End::kReturns);
       },
       [](World& w, const Common::Error&) { w.Release(); }, kSecondPerform, 309},
      {"throws while the inner run waits for Completed (1)",
       [&](World& w, Async::ActionHandler&) {
         w.RunInner(false, true);
         return end(End::kThrows);
       },
       [](World& w, const Common::Error&) { w.reportTo->Completed(Common::Error()); },
       kSecondPerform, 342},
      {"throws while the inner run's cancel was delivered (4)",
       [&](World& w, Async::ActionHandler&) {
         w.RunInner(true, false);
         return end(End::kThrows);
       },
       [](World& w, const Common::Error& cancelled) { w.reportTo->Completed(cancelled); },
       kSecondPerform, 370},
      {"throws while another thread's run cancels its job after Perform (6)",
       [&](World& w, Async::ActionHandler&) {
         w.HoldTheJobsCancel(false);
         // Here the whole inner run is on the other thread. Its pending cancel is delivered by Run
         // itself, which holds the control in 6 while the outer Perform throws.
         w.other = std::thread([&w] { w.RunInner(true, true); });
         w.WaitForTheJobsCancel();
         return end(End::kThrows);
       },
       [](World& w, const Common::Error& cancelled) {
         w.Release();
         w.reportTo->Completed(cancelled);
       },
       kSecondPerformMaybe, 390},
      {"throws while another thread cancels the inner job (8)",
       [&](World& w, Async::ActionHandler&) {
         w.RunInner(false, true);
         w.HoldTheJobsCancel(false);
         w.other = std::thread([&w] { w.control.Cancel(); });
         w.WaitForTheJobsCancel();
         return end(End::kThrows);
       },
       [](World& w, const Common::Error& cancelled) {
         w.Release();
         w.reportTo->Completed(cancelled);
       },
       kSecondPerform, 410},
      {"throws while the inner job completes during its cancel (9)",
       [&](World& w, Async::ActionHandler&) {
         w.RunInner(false, true);
         w.HoldTheJobsCancel(true);
         w.other = std::thread([&w] { w.control.Cancel(); });
         w.WaitForTheJobsCancel();
         // The job has already reported, so nothing is left to complete; opening the gate lets the
         // cancelling thread finish the run.
         return end(End::kThrows);
       },
       [](World& w, const Common::Error&) { w.Release(); }, kSecondPerform, 417},
      {"the finish finds the state moved on by a cancel and a run started while the result goes "
       "(0)",
       [&](World& w, Async::ActionHandler& self) {
         // A report during Perform (2); the failed Perform then releases
         // that result, whose last reference calls back with a cancel
         // (10 -> 3) and a Run, cancelled before it performs (3 -> 10 ->
         // 0), which the finish of the first run then finds.
         self.Completed(CallbackError([&w] {
           w.control.Cancel();
           CallableAction never([](Async::ActionHandler&) -> std::shared_ptr<Async::Job> {
             ADD_FAILURE() << "a cancelled run performed its action";
             return nullptr;
           });
           w.control.Run(never, &w.inner, nullptr);
         }));
         return end(End::kThrows);
       },
       [](World&, const Common::Error&) {}, kFinishBroken, 661},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Common::Testing::TraceRecorder recorder;
    World w;
    CallableAction perform([&](Async::ActionHandler& self) { return c.perform(w, self); });
    w.control.Run(perform, &w.outer, nullptr);
    c.after(w, kCancelled);

    const std::vector<std::string> texts = Async::Testing::AssertionTexts(recorder);
    const std::string expected =
        Async::Testing::AssertionText(c.expression, "common/async/job_control", c.line);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), expected), 1);
    // Together with the count above, this excludes both a repeated assertion and a foreign one.
    EXPECT_EQ(texts.size(), 1u) << "only the scenario's own assertion";
    // Two runs shared one control, so only one result can come out. The sum leaves open which
    // handler gets it.
    EXPECT_EQ(w.outer.Calls() + w.inner.Calls(), 1)
        << "the run that is left delivers its result once";
    // Also needed for the scenarios whose last step does not open the gate; it then changes
    // nothing, because no thread was started.
    w.Release();
  }
}

TEST(JobControlTest, DestroyingAControlInTheMiddleOfARunIsReported) {
  if (!Async::Testing::AssertionsAreTraced()) GTEST_SKIP() << "safe assertions are not traced here";
  const std::string kExpected = Async::Testing::AssertionText(
      "(state == STATE_BEGIN || state == STATE_CANCEL_SCHEDULED_WAIT_ALL) && \"Premature "
      "JobControl destruction.\"",
      "common/async/job_control", 140);
  const struct {
    const char* name;
    bool cancel;
    State state;
  } kCases[] = {
      {"performing", false, State::STATE_PERFORMING},
      {"cancel delivered", true, State::STATE_CANCEL_DELIVERED_WAIT_COMPLETION},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Common::Testing::TraceRecorder recorder;
    Async::Testing::RecordingHandler handler;
    // Action, job and handler are declared outside the inner block, so they are still there when
    // the control is destroyed in the middle of its run.
    Async::Testing::CapturingAction action(std::make_shared<Async::Testing::CountingJob>());
    {
      JobControl control;
      control.Run(action, &handler, nullptr);
      if (c.cancel) control.Cancel();
      EXPECT_EQ(control.GetState(), c.state);
    }
    // Read after the block has closed, since it is the destructor that raises the assertion.
    const std::vector<std::string> texts = Async::Testing::AssertionTexts(recorder);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], kExpected);
  }
}

TEST(JobControlTest, DestroyingAnIdleOrCancelScheduledControlIsQuiet) {
  Common::Testing::TraceRecorder recorder;
  {
    JobControl idle;
    JobControl scheduled;
    // Leaves the control in 3 with a cancel that no run will consume. That is an allowed state to
    // be destroyed in, just like 0, so neither destructor may raise anything.
    scheduled.Cancel();
  }
  EXPECT_TRUE(Async::Testing::AssertionTexts(recorder).empty());
}

}  // namespace
