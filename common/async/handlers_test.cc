/*
 * Drives the async handlers, operation descriptions, traced errors, entities and the action
 * adaptor directly, without a job pool. The handler tests build an error, hand it to Completed and
 * look at what came out at the far end: a RecordingHandler set as delegate, or the records of a
 * TraceRecorder that is made before the call. Where a test compares GetNode() pointers, it asks
 * for the very same error node, which an equal error made anew would not satisfy. Expected codes,
 * tag lines and node sizes are literals, so a change to the tested code that moves them has to be
 * matched here.
 */
#include "common/async/delegating_action_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/message_ids.h"
#include "common/async/action_adaptor.h"
#include "common/async/async_test_support.h"
#include "common/async/base_job.h"
#include "common/async/descriptive_entity_base.h"
#include "common/async/error.h"
#include "common/async/error_decorating_handler.h"
#include "common/async/job_control.h"
#include "common/async/operation_description.h"
#include "common/async/result_processing_handler.h"
#include "common/module_name.h"
#include "common/text_bundle.h"
#include "common/trace_recorder_test_support.h"

namespace {

using Async::Testing::kTestTag;
using Async::Testing::RecordingHandler;

// Neither code is one of the cancellation-like ones, so an error-decorating handler reports a
// chain made only of these two.
constexpr uint32_t kSomeFailure = 0x12340001;
constexpr uint32_t kOtherFailure = 0x12340002;

// An error whose chain is `codes`, front to back.
Common::Error Chain(std::initializer_list<uint32_t> codes) {
  // Built from the back, because SetCause needs the finished rest of the chain. Chain({A, B})
  // first makes B with the empty chain as its cause, then A with B as its cause, and returns A. An
  // empty list returns a default Error, which is Success.
  Common::Error chain;
  for (auto it = std::rbegin(codes); it != std::rend(codes); ++it) {
    Common::Error node(*it, kTestTag);
    node.SetCause(chain);
    chain = node;
  }
  return chain;
}

// --- Delegating and result-processing handlers -------------------------------

class ThrowingProcessor : public Async::DelegatingActionHandler {
 public:
  // Throws whatever it receives, so what reaches the delegate shows how Completed treats a failing
  // ProcessResult.
  Common::Error ProcessResult(const Common::Error&) override {
    throw Common::Error(kOtherFailure, kTestTag);
  }
};

TEST(DelegatingActionHandlerTest, ForwardsTheResultUnchangedByDefault) {
  RecordingHandler final;
  Async::DelegatingActionHandler handler;
  handler.SetDelegate(&final);
  const Common::Error failure(kSomeFailure, kTestTag);

  // ProcessResult is not overridden here, so the delegate must receive the same node and not a
  // rebuilt error with the same code.
  handler.Completed(failure);

  EXPECT_EQ(final.Calls(), 1);
  EXPECT_EQ(final.last.GetNode(), failure.GetNode());
}

TEST(DelegatingActionHandlerTest, AThrownProcessingErrorIsForwardedWithTheResultAsCause) {
  RecordingHandler final;
  ThrowingProcessor handler;
  handler.SetDelegate(&final);
  const Common::Error failure(kSomeFailure, kTestTag);

  handler.Completed(failure);

  ASSERT_EQ(final.Calls(), 1);
  // The thrown error takes the front of the chain and the received failure moves behind it:
  // 0x12340001 goes in, 0x12340002 with cause 0x12340001 comes out. Without the cause, the reason
  // the job failed would be gone.
  EXPECT_EQ(final.last.GetCode(), kOtherFailure);
  EXPECT_EQ(final.last.GetCause().GetNode(), failure.GetNode()) << "the received result was lost";
}

TEST(DelegatingActionHandlerTest, WithoutDelegateTheResultIsDroppedWithAnAssertion) {
  Common::Testing::TraceRecorder recorder;
  Async::DelegatingActionHandler handler;

  // Called before the skip below, so that completing without a delegate is exercised even where
  // assertions leave no trace to compare.
  handler.Completed(Common::Error(kSomeFailure, kTestTag));

  if (!Async::Testing::AssertionsAreTraced()) GTEST_SKIP() << "safe assertions are not traced here";
  const std::vector<std::string> texts = Async::Testing::AssertionTexts(recorder);
  ASSERT_EQ(texts.size(), 1u);
  // The expected text holds the asserted condition, the file path without its extension and a
  // fixed 61; editing the assertion or what stands above it in the handler's source can make this
  // comparison fail.
  EXPECT_EQ(texts[0],
            Async::Testing::AssertionText("Handler && \"Invalid Delegating Action Handler state.\"",
                                          "common/async/delegating_action_handler", 61));
}

// The bound code comes first and the received result second, the parameter order that
// BoundResultFunction calls. A match turns the failure into Success; anything else is returned as
// it came.
Common::Error DropCode(uint32_t code, const Common::Error& result) {
  return result.GetCode() == code ? Common::Error() : result;
}

// Same shape as DropCode, but a match leaves by exception, which covers the path where a bound
// function fails instead of returning.
Common::Error ThrowOnCode(uint32_t code, const Common::Error& result) {
  if (result.GetCode() == code) throw Common::Error(kOtherFailure, kTestTag);
  return result;
}

TEST(ResultProcessingHandlerTest, AppliesTheBoundFunctionToTheResult) {
  // An expected code of 0 means Success, and an expected cause code of 0 means no cause. In the
  // last row ThrowOnCode receives its bound 0x12340001 and throws 0x12340002, so the delegate must
  // see 0x12340002 caused by 0x12340001, just as with a throwing ProcessResult.
  const struct {
    const char* name;
    Async::Detail::BoundResultFunction::Function function;
    uint32_t bound;
    Common::Error received;
    uint32_t expectedCode;
    uint32_t expectedCauseCode;
  } kCases[] = {
      {"the bound code is dropped", &DropCode, kSomeFailure, Common::Error(kSomeFailure, kTestTag),
       0, 0},
      {"another code passes", &DropCode, kSomeFailure, Common::Error(kOtherFailure, kTestTag),
       kOtherFailure, 0},
      {"success passes", &DropCode, kSomeFailure, Common::Error(), 0, 0},
      {"a throw becomes the result", &ThrowOnCode, kSomeFailure,
       Common::Error(kSomeFailure, kTestTag), kOtherFailure, kSomeFailure},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RecordingHandler final;
    std::shared_ptr<Async::DelegatingActionHandler> handler =
        Async::MakeResultProcessingHandler(c.function, c.bound);
    // The delegate is handed over as a raw pointer. `final` is declared before the handler and is
    // therefore destroyed after it, so the pointer stays valid for the handler's whole life.
    handler->SetDelegate(&final);

    handler->Completed(c.received);

    ASSERT_EQ(final.Calls(), 1);
    EXPECT_EQ(final.last.GetCode(), c.expectedCode);
    EXPECT_EQ(Async::Testing::CauseCode(final.last), c.expectedCauseCode);
  }
}

// --- Error-decorating and error-tracing handlers -----------------------------

TEST(ErrorTracingHandlerTest, TracesOnlyFailuresThatAreNotCancellationLike) {
  // The cancellation-like code stands at the front of the chain, then one, two and three causes
  // deep, because a check of the front code alone would trace the deeper rows. The last row shows
  // that coming from the async module is not enough to be ignored: kNoResultYet is still reported.
  const struct {
    const char* name;
    Common::Error result;
    bool traced;
  } kCases[] = {
      {"success", Common::Error(), false},
      {"a failure", Chain({kSomeFailure}), true},
      {"a failure caused by another", Chain({kSomeFailure, kOtherFailure}), true},
      {"cancelled", Chain({Async::kJobCancelled}), false},
      {"abandoned", Chain({Async::kJobAbandoned}), false},
      {"refused", Chain({Async::kJobRefused}), false},
      {"cancelled as the cause", Chain({kSomeFailure, Async::kJobCancelled}), false},
      {"abandoned two deep", Chain({kSomeFailure, kOtherFailure, Async::kJobAbandoned}), false},
      {"refused three deep", Chain({kSomeFailure, kOtherFailure, kSomeFailure, Async::kJobRefused}),
       false},
      {"a code of the async module that is not cancellation-like", Chain({Async::kNoResultYet}),
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new recorder for each row, so that the count below covers this row's Completed call only.
    Common::Testing::TraceRecorder recorder;
    Async::ErrorTracingHandler handler;

    handler.Completed(c.result);

    const auto errors = Async::Testing::ErrorRecords(recorder);
    // Fatal on a mismatch, because errors[0] is read next and must exist.
    ASSERT_EQ(errors.size(), c.traced ? 1u : 0u);
    if (c.traced) {
      EXPECT_EQ(errors[0].level, 4);
      // No decorator is set, so the result itself must be traced, not a wrapped or copied form of
      // it.
      EXPECT_EQ(errors[0].error.GetNode(), c.result.GetNode());
    }
  }
}

TEST(ErrorTracingHandlerTest, TracesTheDecoratedFailure) {
  Common::Testing::TraceRecorder recorder;
  // The decorator puts its own code in front and keeps the failure as the cause. Completed passes
  // only the returned error to HandleError, hence a single record below: 0x024F0003 caused by
  // 0x12340001, with no second record for the bare failure.
  Async::ErrorTracingHandler handler([](const Common::Error& failure) {
    Common::Error wrapped(0x024F0003, kTestTag);
    wrapped.SetCause(failure);
    return wrapped;
  });

  handler.Completed(Chain({kSomeFailure}));

  const auto errors = Async::Testing::ErrorRecords(recorder);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].error.GetCode(), 0x024F0003u);
  EXPECT_EQ(Async::Testing::CauseCode(errors[0].error), kSomeFailure);
}

TEST(ErrorTracingHandlerTest, ADecoratorIsNotCalledForCancellations) {
  int decorations = 0;
  Async::ErrorTracingHandler handler([&decorations](const Common::Error& failure) {
    ++decorations;
    return failure;
  });

  // The front code is an ordinary failure and only its cause is a cancellation, so the count stays
  // 0 only if the whole chain is examined before the decorator runs. The Success after it returns
  // even earlier.
  handler.Completed(Chain({kSomeFailure, Async::kJobCancelled}));
  handler.Completed(Common::Error());

  EXPECT_EQ(decorations, 0);
}

// --- Operation descriptions ---------------------------------------------------

class ThrowingDescription : public Async::OperationDescription {
 public:
  // Each override throws the same code, so a result with any other code must come from the
  // caller's fallback and not from this description.
  Common::Error DescribeException(const Common::Error&) const override {
    throw Common::Error(kOtherFailure, kTestTag);
  }
  Common::Error DescribeStdException(const std::exception&) const override {
    throw Common::Error(kOtherFailure, kTestTag);
  }
  Common::Error DescribeUnknownException() const override {
    throw Common::Error(kOtherFailure, kTestTag);
  }
};

TEST(DescribeCurrentExceptionTest, ACommonErrorThrownByPerformIsDescribedWithItAsCause) {
  const Common::Error thrown(kSomeFailure, kTestTag);
  Common::Error described;
  try {
    throw thrown;
  } catch (const Common::Error&) {
    // Called inside the catch block because it works on the exception being handled; after the
    // block there would be none.
    described = Async::DescribeCurrentException(Async::JobControl::PerformExceptionDescription());
  }

  EXPECT_EQ(described.GetCode(), Async::kOperationError);
  // Throwing copies the Error object, but the copy refers to the same node, so pointer equality
  // holds through throw, catch and description.
  EXPECT_EQ(described.GetCause().GetNode(), thrown.GetNode());
  ASSERT_NE(described.GetNode(), nullptr);
  EXPECT_STREQ(described.GetNode()->tag.file, "common/async/job_control");
  EXPECT_STREQ(described.GetNode()->tag.function, "DescribeException");
  EXPECT_EQ(described.GetNode()->tag.line, 50u);
}

TEST(DescribeCurrentExceptionTest, AStandardExceptionIsNotCaught) {
  // The exception has to leave DescribeCurrentException and then the catch block itself. The
  // lambda gives it a call to escape from, which EXPECT_THROW can watch.
  auto describe = [] {
    try {
      throw std::runtime_error("not ours");
    } catch (...) {
      Async::DescribeCurrentException(Async::JobControl::PerformExceptionDescription());
    }
  };
  EXPECT_THROW(describe(), std::runtime_error);
}

TEST(DescribeCurrentExceptionTest, AThrowingDescriptionPassesTheCaughtErrorThrough) {
  const Common::Error thrown(kSomeFailure, kTestTag);
  Common::Error described;
  try {
    throw thrown;
  } catch (const Common::Error&) {
    described = Async::DescribeCurrentException(ThrowingDescription());
  }
  // When describing fails, the caught 0x12340001 comes back as it is, neither wrapped nor replaced
  // by the description's own 0x12340002: the original failure matters more than the failed attempt
  // to describe it.
  EXPECT_EQ(described.GetNode(), thrown.GetNode());
}

TEST(SafeOperationDescriptionTest, AThrowingDescriptionOfOtherExceptionsGivesOutOfMemory) {
  const ThrowingDescription inner;
  const Async::SafeOperationDescription safe(inner);

  // The wrapper turns a throw from the inner description into a returned error. The code is the
  // out-of-memory one, not the 0x12340002 that the inner description threw.
  EXPECT_EQ(safe.DescribeStdException(std::runtime_error("x")).GetCode(), Common::kOutOfMemoryCode);
  EXPECT_EQ(safe.DescribeUnknownException().GetCode(), Common::kOutOfMemoryCode);
}

TEST(JobControlDescriptionsTest, NameTheirOperationAndLine) {
  const Async::JobControl::PerformExceptionDescription perform;
  const Async::JobControl::FinishExceptionDescription finish;
  const Common::Error cause(kSomeFailure, kTestTag);
  const std::runtime_error exception("disk on fire");
  const Common::String performing = Common::GetLocalizedText(Catalogue::kPerformingActionOperation);
  const Common::String finishing = Common::GetLocalizedText(Catalogue::kFinishingJobOperation);
  // Two descriptions times three kinds of exception. The code depends on the kind alone, while the
  // operation text and the tag line tell perform from finish. The checks after the loop index this
  // table, so rows must keep their places.
  const struct {
    const char* name;
    Common::Error error;
    uint32_t code;
    const char* function;
    uint32_t line;
    Common::String operation;
  } kCases[] = {
      {"perform, error", perform.DescribeException(cause), Async::kOperationError,
       "DescribeException", 50, performing},
      {"perform, std", perform.DescribeStdException(exception), Async::kOperationStdException,
       "DescribeStdException", 55, performing},
      {"perform, unknown", perform.DescribeUnknownException(), Async::kOperationUnknownException,
       "DescribeUnknownException", 60, performing},
      {"finish, error", finish.DescribeException(cause), Async::kOperationError,
       "DescribeException", 69, finishing},
      {"finish, std", finish.DescribeStdException(exception), Async::kOperationStdException,
       "DescribeStdException", 74, finishing},
      {"finish, unknown", finish.DescribeUnknownException(), Async::kOperationUnknownException,
       "DescribeUnknownException", 79, finishing},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.error.GetNode(), nullptr);
    EXPECT_EQ(c.error.GetCode(), c.code);
    EXPECT_STREQ(c.error.GetNode()->tag.file, "common/async/job_control");
    EXPECT_STREQ(c.error.GetNode()->tag.function, c.function);
    EXPECT_EQ(c.error.GetNode()->tag.line, c.line);
    EXPECT_NE(c.error.GetMessage().find(c.operation), Common::String::npos)
        << "the operation is not named";
    EXPECT_EQ(c.error.GetNode()->ops->GetIntegerParameter(c.error.GetNode(), "TraceLevel"), 1);
  }
  // Row 1 is the std::exception case: its what() text has to appear in the message, since such an
  // exception is no Common::Error and leaves no cause behind. Row 0 has the caught error as its
  // cause instead.
  EXPECT_NE(kCases[1].error.GetMessage().find(u"disk on fire"), Common::String::npos);
  EXPECT_EQ(kCases[0].error.GetCause().GetNode(), cause.GetNode());
  EXPECT_EQ(kCases[1].error.GetCause().GetNode(), nullptr);
}

TEST(DebugTraceTextDescriptionTest, BuildsErrorsOfItsCodeFromTextsOrFallbacks) {
  // Each pair holds a wide text and a narrow fallback. The "unused" fallbacks would show up in a
  // message if the wide text were not preferred.
  const Async::DebugTraceTextDescription withTexts(kTestTag, 0x00F90011,
                                                   {u"for an error", "unused"},
                                                   {u"std: {0}", "unused"}, {u"unknown", "unused"});
  // A null wide text selects the narrow one, and {0} is filled in there as well: "narrow std: {0}"
  // with what() returning "what" gives "narrow std: what".
  const Async::DebugTraceTextDescription withFallbacks(
      kTestTag, 0x00F90011, {nullptr, "narrow error"}, {nullptr, "narrow std: {0}"},
      {nullptr, "narrow unknown"});
  // Code 0 builds no error of its own: a caught Common::Error comes back unchanged, and the other
  // two kinds give Success, although texts are set.
  const Async::DebugTraceTextDescription codeZero(kTestTag, 0, {u"x", "x"}, {u"x", "x"},
                                                  {u"x", "x"});
  const Common::Error cause(kSomeFailure, kTestTag);
  const std::runtime_error exception("what");
  const struct {
    const char* name;
    Common::Error error;
    uint32_t code;
    Common::String message;
    const Common::ErrorNode* causeNode;
  } kCases[] = {
      {"error text", withTexts.DescribeException(cause), 0x00F90011, u"for an error",
       cause.GetNode()},
      {"std template", withTexts.DescribeStdException(exception), 0x00F90011, u"std: what",
       nullptr},
      {"unknown text", withTexts.DescribeUnknownException(), 0x00F90011, u"unknown", nullptr},
      {"error fallback", withFallbacks.DescribeException(cause), 0x00F90011, u"narrow error",
       cause.GetNode()},
      {"std fallback", withFallbacks.DescribeStdException(exception), 0x00F90011,
       u"narrow std: what", nullptr},
      {"unknown fallback", withFallbacks.DescribeUnknownException(), 0x00F90011, u"narrow unknown",
       nullptr},
      {"code 0, error: the error itself", codeZero.DescribeException(cause), kSomeFailure, u"",
       nullptr},
      {"code 0, std: success", codeZero.DescribeStdException(exception), 0, u"", nullptr},
      {"code 0, unknown: success", codeZero.DescribeUnknownException(), 0, u"", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.GetCode(), c.code);
    EXPECT_EQ(c.error.GetMessage(), c.message);
    // Rows with code 0 are left out, since their results are not errors made by the description.
    // The pass-through row is checked by node after the loop, at index 6.
    if (c.code == 0x00F90011) {
      EXPECT_EQ(c.error.GetCause().GetNode(), c.causeNode);
    }
  }
  EXPECT_EQ(kCases[6].error.GetNode(), cause.GetNode());
}

// --- Traced nodes and well-known errors --------------------------------------

TEST(TracedErrorTest, CarriesTraceLevelOneAndItsParameterNames) {
  const Common::Error error = Async::MakeTracedError(0x00F90014, u"copied text", kTestTag);
  const Common::ErrorNode* node = error.GetNode();
  ASSERT_NE(node, nullptr);

  // A copied text lies behind the 88-byte node as UTF-16 with its terminator: "copied text" has 11
  // characters, so the size is 88 + 2 * 12 = 112 and the message offset is 88. The trace level is
  // the 64-bit integer just before it, at byte 80.
  EXPECT_EQ(node->size, 88u + 2u * (11u + 1u));
  EXPECT_EQ(reinterpret_cast<const Common::ErrorNodeWithMessage*>(node)->message, 88u);
  EXPECT_EQ(*reinterpret_cast<const int64_t*>(reinterpret_cast<const char*>(node) + 80), 1);
  EXPECT_EQ(error.GetMessage(), u"copied text");
  EXPECT_EQ(node->ops->GetIntegerParameter(node, "TraceLevel"), 1);
  // An unknown integer parameter reads as 0, and asking for a known name through the getter of
  // another type gives null.
  EXPECT_EQ(node->ops->GetIntegerParameter(node, "OtherLevel"), 0);
  EXPECT_STREQ(node->ops->GetNarrowParameter(node, "$module"), Common::kModuleName);
  EXPECT_EQ(node->ops->GetNarrowParameter(node, "TraceLevel"), nullptr);
  EXPECT_EQ(node->ops->GetWideParameter(node, "$module"), nullptr);
  EXPECT_STREQ(node->ops->GetParameterNames(node), "TraceLevel,$module");
  EXPECT_EQ(node->tag.code, kTestTag.code);
}

TEST(TracedErrorTest, ReferencesBundleTextsAndNullAndClonesKeepTheMessage) {
  const char16_t* bundleText = Common::GetLocalizedText(Catalogue::kRegistryShutDownAlready);
  ASSERT_NE(bundleText, nullptr) << "the stand-in bundle is not loaded";
  const Common::Error referenced = Async::MakeTracedError(0x00F90001, bundleText, kTestTag);
  const Common::Error noText = Async::MakeTracedError(0x00F90001, nullptr, kTestTag);
  const Common::Error copied = Async::MakeTracedError(0x00F90001, u"inline", kTestTag);

  // A size of 88 means no text was copied behind the node: the bundle's text is only referred to,
  // and a null text needs no room. Code 0 makes Success whatever the text.
  EXPECT_EQ(referenced.GetNode()->size, 88u);
  EXPECT_EQ(referenced.GetMessage(), Common::String(bundleText));
  EXPECT_EQ(noText.GetNode()->size, 88u);
  EXPECT_EQ(noText.GetMessage(), u"");
  EXPECT_TRUE(Async::MakeTracedError(0, u"x", kTestTag).IsSuccess());

  // SetCause on a shared node clones it; the clone keeps the inline text.
  Common::Error wrapper = copied;
  // `wrapper` and `copied` share one node until this call. Changing it in place would give
  // `copied` a cause too, which the last check rules out.
  wrapper.SetCause(noText);
  EXPECT_NE(wrapper.GetNode(), copied.GetNode());
  EXPECT_EQ(wrapper.GetMessage(), u"inline");
  EXPECT_EQ(wrapper.GetNode()->ops->GetIntegerParameter(wrapper.GetNode(), "TraceLevel"), 1);
  EXPECT_EQ(copied.GetCause().GetNode(), nullptr) << "the shared node was changed";
}

TEST(WellKnownErrorTest, IsMadeOnceWithItsCodeMessageAndTag) {
  // The records are shared by the whole process, so another test may already have made these
  // errors; the checks hold either way. A message id of 0 means the error has no text, and no
  // lookup is made for it.
  const struct {
    const char* name;
    Async::WellKnownError& record;
    uint32_t code;
    uint32_t messageId;
  } kCases[] = {
      {"no result yet", Async::WellKnownErrors::noResultYet, 0x00F90001,
       Catalogue::kJobHasNoResultYet},
      {"cancelled", Async::WellKnownErrors::jobCancelled, 0x00F90002, Catalogue::kJobCancelled},
      {"0A", Async::WellKnownErrors::jobAbandoned, 0x00F9000A, 0},
      {"03", Async::WellKnownErrors::wellKnown03, 0x00F90003, 0},
      {"0E", Async::WellKnownErrors::wellKnown0E, 0x00F9000E, 0},
      {"0F", Async::WellKnownErrors::wellKnown0F, 0x00F9000F, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Common::Error& error = c.record.Get();

    // Compares addresses: a second Get must return a reference to the same Error object, not
    // merely an equal one.
    EXPECT_EQ(&c.record.Get(), &error) << "made twice";
    EXPECT_EQ(error.GetCode(), c.code);
    EXPECT_EQ(error.GetMessage(), c.messageId == 0
                                      ? Common::String()
                                      : Common::String(Common::GetLocalizedText(c.messageId)));
    EXPECT_STREQ(error.GetNode()->tag.file, "common/async/error");
    EXPECT_STREQ(error.GetNode()->tag.function, "Get");
    EXPECT_EQ(error.GetNode()->tag.line, 41u);
  }
}

TEST(WellKnownErrorTest, ThreadsRacingOnTheFirstGetReceiveTheOnePublishedError) {
  // Threads released together on a fresh record, many times over: each
  // round publishes exactly one error, which every thread receives.
  constexpr int kRounds = 200;
  constexpr size_t kThreads = 8;
  for (int round = 0; round < kRounds; ++round) {
    // A record makes its error once, so only a fresh one gives the threads a first Get to race on.
    Async::WellKnownError record(0x00F9000F, 0);
    std::vector<const Common::Error*> seen(kThreads);
    std::atomic<size_t> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        ready.fetch_add(1);
        // Spins instead of blocking, so that the threads reach Get as close together as possible
        // once `go` is set.
        while (!go.load(std::memory_order_acquire)) {
        }
        // Each thread writes its own element and the vector is read only after the joins, so no
        // lock is needed.
        seen[i] = &record.Get();
      });
    }
    // Holds `go` back until all eight threads have checked in; otherwise early ones could finish
    // Get before late ones had started.
    while (ready.load() < kThreads) {
    }
    go.store(true, std::memory_order_release);
    for (std::thread& thread : threads) thread.join();

    const std::set<const Common::Error*> published(seen.begin(), seen.end());
    ASSERT_EQ(published.size(), 1u) << "round " << round;
    EXPECT_EQ(seen[0], &record.Get());
    EXPECT_EQ(seen[0]->GetCode(), 0x00F9000Fu);
  }
}

// --- Entities, jobs, adaptors -------------------------------------------------

class PlainJob : public Async::BaseJob {
 public:
  // Does nothing, as no test here cancels a job.
  void Cancel() override {}
};

TEST(DescriptiveEntityTest, EntitiesAndJobsShareOneCounterThatControlsDoNotUse) {
  // On a fresh thread, whose first identifiers open a block of their own: a
  // thread's identifiers are consecutive within its block.
  std::thread([] {
    // The order of these five is the test: if `first` gets n, `job` must get n + 1 and `second` n
    // + 2, although two controls are made in between. The controls in turn are numbered
    // consecutively across the job.
    const Async::CommonDescriptiveEntity first(kTestTag, u"first");
    const Async::JobControl control;
    const PlainJob job;
    const Async::JobControl secondControl;
    const Async::CommonDescriptiveEntity second(kTestTag, u"second");

    EXPECT_EQ(job.GetId(), first.GetId() + 1);
    EXPECT_EQ(second.GetId(), first.GetId() + 2);
    EXPECT_EQ(secondControl.GetId(), control.GetId() + 1);
  }).join();
}

TEST(DescriptiveEntityTest, IdentifiersTakenOnManyThreadsAtOnceAreUnique) {
  // Enough per thread to use up several blocks, on more threads than cores
  // share a block refill at any moment.
  constexpr int kThreads = 8;
  constexpr int kPerThread = 1000;
  // Sized before the threads start, and each thread appends only to its own inner vector, so the
  // threads share no container that changes.
  std::vector<std::vector<uint64_t>> entityIds(kThreads);
  std::vector<std::vector<uint64_t>> controlIds(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Alternates jobs and entities because both draw on one counter: duplicates between the
        // two kinds must be found as well.
        if (i % 2 == 0) {
          entityIds[t].push_back(PlainJob().GetId());
        } else {
          entityIds[t].push_back(Async::CommonDescriptiveEntity(kTestTag, u"e").GetId());
        }
        controlIds[t].push_back(Async::JobControl().GetId());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (const auto* ids : {&entityIds, &controlIds}) {
    // One set per counter. Entities and controls are numbered separately, so the same number may
    // rightly appear once in each group; a common set would report that as a duplicate.
    std::set<uint64_t> seen;
    for (const std::vector<uint64_t>& perThread : *ids) {
      for (uint64_t id : perThread) {
        EXPECT_NE(id, 0u);
        EXPECT_TRUE(seen.insert(id).second) << "identifier " << id << " handed out twice";
      }
    }
  }
}

TEST(DescriptiveEntityTest, DescribesItselfWithCopiesOfTagAndText) {
  Common::String text = u"the pool";
  const Async::CommonDescriptiveEntity entity(kTestTag, text);
  // Changed after construction, so an entity that merely referred to the caller's string would now
  // describe itself as "changed".
  text = u"changed";

  const Async::Description description = entity.Describe();

  EXPECT_EQ(description.text, u"the pool");
  EXPECT_EQ(description.tag.code, kTestTag.code);
}

TEST(BaseJobTest, DescribesItselfWithTheGenericJobText) {
  const PlainJob job;

  const Async::Description description = job.Describe();

  EXPECT_EQ(description.text,
            Common::String(Common::GetLocalizedText(Catalogue::kAsynchronousJob)));
  EXPECT_STREQ(description.tag.file, "common/async/base_job");
  EXPECT_STREQ(description.tag.function, "Describe");
  EXPECT_EQ(description.tag.line, 40u);
}

TEST(ActionAdaptorTest, PerformCallsTheCallableWithTheHandler) {
  const auto job = std::make_shared<PlainJob>();
  RecordingHandler handler;
  Async::ActionHandler* given = nullptr;
  // The return type is spelled out because `job` is a pointer to PlainJob: without it the lambda
  // would return that type instead of the std::shared_ptr<Async::Job> named here.
  auto adaptor =
      Async::Detail::MakeActionAdaptor([&](Async::ActionHandler& h) -> std::shared_ptr<Async::Job> {
        given = &h;
        return job;
      });
  Async::Action& action = adaptor;

  EXPECT_EQ(action.Perform(handler), job);
  // Equal addresses show that the callable got the caller's handler itself, passed through by
  // reference.
  EXPECT_EQ(given, &handler);
}

}  // namespace
