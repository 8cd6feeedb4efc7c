// The async interfaces shared with the host, reached by the positions of
// their virtual operations, as a host built from the interface descriptions
// reaches them; and the layout of the synchronization callback.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <stdexcept>

#include "common/async/action.h"
#include "common/async/async_service.h"
#include "common/async/async_test_support.h"
#include "common/async/delegating_action_handler.h"
#include "common/async/error_decorating_handler.h"
#include "common/async/job_registry.h"
#include "common/async/operation_description.h"
#include "common/async/result_accumulator.h"
#include "common/async/synchronization_callback.h"
#include "tests/support/vtable_slot_test_support.h"

namespace {

using Async::Testing::kTestTag;

// Each test converts an object to its interface pointer, calls an operation by position through
// the slot helpers, then checks the effect on the concrete object. Positions count from 1 and the
// destructor pair takes 1 and 2, so the first declared operation answers at 3. Inserting or
// reordering virtual operations therefore breaks these tests even when ordinary calls still
// compile and work.
TEST(AsyncInterfaceSlotsTest, HandlersAndActionsAnswerAtTheirSlots) {
  Async::Testing::RecordingHandler handler;
  const Common::Error failure(0x12340001, kTestTag);
  Async::ActionHandler* asHandler = &handler;
  // A raw slot call passes a reference parameter as a pointer, hence the address of the failure.
  Testing::CallSlot<void>(asHandler, 3, &failure);
  EXPECT_EQ(handler.Calls(), 1);

  const auto job = std::make_shared<Async::Testing::CountingJob>();
  Async::Testing::CapturingAction action(job);
  Async::Action* asAction = &action;
  // A shared pointer is not trivially copyable, so it comes back in storage the caller provides
  // rather than in registers; this needs a different helper from the plain slot calls.
  const auto performed =
      Testing::CallMemoryResultSlot<std::shared_ptr<Async::Job>>(asAction, 3, asHandler);
  EXPECT_EQ(performed, job);
  EXPECT_EQ(action.handler, &handler);

  Async::DelegatingActionHandler delegating;
  Async::DelegatingActionHandler* asDelegating = &delegating;
  // No target has been given to the delegating handler here, and the failure comes back unchanged.
  // Comparing nodes proves that it is the same error, not just one with an equal code.
  EXPECT_EQ(Testing::CallErrorSlot(asDelegating, 4, &failure).GetNode(),
            failure.GetNode());  // ProcessResult
}

TEST(AsyncInterfaceSlotsTest, JobsDescribeThemselvesAndCancelAtTheirSlots) {
  Async::Testing::CountingJob job;
  Async::Job* asJob = &job;

  // Describe, GetId and Cancel follow the destructor pair, which puts them at 3, 4 and 5.
  const auto description = Testing::CallMemoryResultSlot<Async::Description>(asJob, 3);
  EXPECT_EQ(description.tag.line, 40u);
  EXPECT_EQ(Testing::CallSlot<uint64_t>(asJob, 4), job.GetId());
  Testing::CallSlot<void>(asJob, 5);
  EXPECT_EQ(job.cancels.load(), 1);
}

TEST(AsyncInterfaceSlotsTest, AnErrorDecoratingHandlerHandsFailuresToSlotFour) {
  class Handling : public Async::ErrorDecoratingHandler {
   public:
    // Keeps the error so that the test can compare its node with the one passed in.
    void HandleError(const Common::Error& error) override { handled = error; }
    Common::Error handled;
  } handling;
  const Common::Error failure(0x12340001, kTestTag);
  Async::ErrorDecoratingHandler* asDecorating = &handling;

  // This enters at HandleError itself, so the error is expected with its original node and no
  // wrapper around it.
  Testing::CallSlot<void>(asDecorating, 4, &failure);

  EXPECT_EQ(handling.handled.GetNode(), failure.GetNode());
}

TEST(AsyncInterfaceSlotsTest, OperationDescriptionsDescribeAtSlotsThreeToFive) {
  // The three texts serve a thrown error, a standard exception and an unknown exception, in that
  // order. Only the second has a placeholder: "std {0}" with the exception text "what" gives "std
  // what".
  const Async::DebugTraceTextDescription description(kTestTag, 0x00F90011, {u"error", ""},
                                                     {u"std {0}", ""}, {u"unknown", ""});
  const Async::OperationDescription* asDescription = &description;
  const Common::Error cause(0x12340001, kTestTag);
  const std::runtime_error exception("what");

  EXPECT_EQ(Testing::CallErrorSlot(asDescription, 3, &cause).GetMessage(), u"error");
  // The cast matters because a slot call knows no parameter types: without it the argument would
  // go as a pointer to the derived exception, with no conversion to the base.
  EXPECT_EQ(Testing::CallErrorSlot(asDescription, 4, static_cast<const std::exception*>(&exception))
                .GetMessage(),
            u"std what");
  EXPECT_EQ(Testing::CallErrorSlot(asDescription, 5).GetMessage(), u"unknown");
}

TEST(AsyncInterfaceSlotsTest, ResultAccumulatorsAndCompletionHandlersAcceptAtSlotThree) {
  class Accumulating : public Async::ResultAccumulator {
   public:
    void Accumulate(const Common::Error& result) override { seen = result; }
    Common::Error seen;
  } accumulating;
  using Registry = Async::JobRegistry<std::shared_ptr<Async::ActionHandler>>;
  class Completing : public Registry::CompletionHandler {
   public:
    void Completed(const Common::Error& result,
                   std::shared_ptr<Async::ActionHandler>& client) override {
      seen = result;
      // Only the address is kept, without ownership; the test's own shared pointer keeps the
      // client alive until the comparison.
      seenClient = client.get();
    }
    Common::Error seen;
    Async::ActionHandler* seenClient = nullptr;
  } completing;
  const Common::Error failure(0x12340001, kTestTag);
  std::shared_ptr<Async::ActionHandler> client =
      std::make_shared<Async::Testing::RecordingHandler>();
  Async::ResultAccumulator* asAccumulator = &accumulating;
  Registry::CompletionHandler* asCompletion = &completing;

  Testing::CallSlot<void>(asAccumulator, 3, &failure);
  // Both parameters are references, so two addresses are passed; the checks on the result and the
  // client show that each arrived in its place.
  Testing::CallSlot<void>(asCompletion, 3, &failure, &client);

  EXPECT_EQ(accumulating.seen.GetNode(), failure.GetNode());
  EXPECT_EQ(completing.seen.GetNode(), failure.GetNode());
  EXPECT_EQ(completing.seenClient, client.get());
}

// Supplies OnWait and inherits the parent accessors. Its own field comes after the base part, so
// it does not shift the offsets checked below.
class Callback : public Async::SynchronizationCallback {
 public:
  bool OnWait(uint32_t value) override {
    lastValue = value;
    return true;
  }
  uint32_t lastValue = 0;
};

TEST(AsyncInterfaceSlotsTest, SynchronizationCallbacksHaveTheirLayoutAndSlots) {
  Callback parent;
  Callback callback;
  // Two different values, one of them negative, reveal swapped fields as well as a lost sign.
  callback.quota = -3;
  callback.waits = 5;
  // Offsets are measured from the start of the interface part. With 8-byte pointers, the virtual
  // table pointer fills bytes 0 to 7, the parent 8 to 15, the quota 16 to 19 and the waits 20 to
  // 23.
  const auto* bytes = reinterpret_cast<const unsigned char*>(
      static_cast<Async::SynchronizationCallback*>(&callback));
  Async::SynchronizationCallback* asCallback = &callback;

  // The parent must be set first: both the getter call and the raw read at offset 8 depend on it.
  Testing::CallSlot<void>(asCallback, 4,
                          static_cast<Async::SynchronizationCallback*>(&parent));  // SetParent
  EXPECT_EQ(Testing::CallSlot<Async::SynchronizationCallback*>(asCallback, 3),
            &parent);                                        // GetParent
  EXPECT_TRUE(Testing::CallSlot<bool>(asCallback, 5, 42u));  // OnWait
  EXPECT_EQ(callback.lastValue, 42u);

  EXPECT_EQ(*reinterpret_cast<Async::SynchronizationCallback* const*>(bytes + 8), &parent);
  EXPECT_EQ(*reinterpret_cast<const int32_t*>(bytes + 16), -3);
  EXPECT_EQ(*reinterpret_cast<const int32_t*>(bytes + 20), 5);
}

// Holds one callback pointer without owning it. Install replaces whatever is there and reports
// success; Uninstall returns the pointer and leaves null, so a second Uninstall would return null.
class Storage : public Async::SynchronizationCallbackStorage {
 public:
  Async::SynchronizationCallback* GetCurrent() override { return current; }
  bool Install(Async::SynchronizationCallback* callback) override {
    current = callback;
    return true;
  }
  Async::SynchronizationCallback* Uninstall() override { return std::exchange(current, nullptr); }
  void NotifyWait(uint32_t value) override { notified = value; }
  Async::SynchronizationCallback* current = nullptr;
  uint32_t notified = 0;
};

TEST(AsyncInterfaceSlotsTest, TheStorageAnswersAtSlotsThreeToSixAndTheServiceAtThirteen) {
  Storage hostStorage;
  Async::Testing::ServiceWithStorage service(&hostStorage);
  Callback callback;
  Async::AsyncService* asService = &service;
  auto* storage = Testing::CallSlot<Async::SynchronizationCallbackStorage*>(asService, 13);
  // A fatal check, since the calls below go through this pointer and would read a virtual table
  // from the wrong place if it were not the storage.
  ASSERT_EQ(storage, &hostStorage);

  EXPECT_TRUE(
      Testing::CallSlot<bool>(storage, 4, static_cast<Async::SynchronizationCallback*>(&callback)));
  EXPECT_EQ(Testing::CallSlot<Async::SynchronizationCallback*>(storage, 3), &callback);
  Testing::CallSlot<void>(storage, 6, 7u);
  EXPECT_EQ(hostStorage.notified, 7u);
  // Uninstall comes last because it empties the storage; the earlier GetCurrent call needs the
  // callback still installed.
  EXPECT_EQ(Testing::CallSlot<Async::SynchronizationCallback*>(storage, 5), &callback);
  EXPECT_EQ(hostStorage.current, nullptr);
}

}  // namespace
