/*
 * Exercises a job pool from outside, then drives the registry under it directly. Most pool tests
 * use a fixture that shuts the pool down exactly once before it is destroyed. The actions either
 * finish inside Perform or leave their handler with the test, which decides when and on which
 * thread the result arrives. Recording clients and a trace recorder then show where each result
 * went: to the client, to the default handler or into the trace. The registry tests own their
 * registry, so they must complete the jobs they left open before it is destroyed.
 */
#include "common/async/job_pool.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/message_ids.h"
#include "common/async/async_test_support.h"
#include "common/async/error.h"
#include "common/async/job_registry.h"
#include "common/async/waiting_handler.h"
#include "common/text_bundle.h"
#include "common/trace_recorder_test_support.h"
#include "host/async_service/async_service_control.h"

namespace {

using Async::Testing::kTestTag;
using Async::Testing::RecordingHandler;

// The 21 is a literal inside the tag, so it does not move when code in this file does. The
// wrapping test compares the tag's code with that of the error the client receives.
const Common::LineTag kPoolTag = Common::MakeLineTag(Async::Testing::kTestFile, "MakePool", 21);
constexpr char kPoolName[] = "TestJobPool";

// A pool that is shut down softly when the test ends, so that every test
// leaves it as its destructor requires.
class JobPoolTest : public testing::Test {
 protected:
  // A test that already shut the pool down must not do so again here: a second shutdown traces a
  // failure instead of waiting.
  void TearDown() override {
    if (!shutDown_) pool_.SoftShutdown();
  }

  Async::JobPool& pool() { return pool_; }
  // Tests go through this method, not through the pool, when the shutdown is the final one, so
  // that TearDown knows about it. The call blocks, so a test with open jobs needs another thread
  // to complete them.
  void SoftShutdown() {
    pool_.SoftShutdown();
    shutDown_ = true;
  }

 private:
  Async::JobPool pool_{kPoolTag, kPoolName};
  bool shutDown_ = false;
};

// An action that hands its handler to the test, which completes it later
// (possibly on another thread).
class DeferredAction : public Async::Action {
 public:
  // Keeps a bare pointer to the handler, which belongs to the job's execution record. The registry
  // lists that record after Perform and holds it until the result is in, so the pointer may be
  // used for one Completed call and not after it.
  std::shared_ptr<Async::Job> Perform(Async::ActionHandler& handler) override {
    handlers.push_back(&handler);
    auto job = std::make_shared<Async::Testing::CountingJob>();
    jobs.push_back(job);
    return job;
  }
  // Both vectors grow together, so index i is the i-th started job in each: completing handlers[i]
  // ends the work whose cancels are counted in jobs[i].
  std::vector<Async::ActionHandler*> handlers;
  std::vector<std::shared_ptr<Async::Testing::CountingJob>> jobs;
};

// A job that completes inside Perform moves its phase to kDoneInPerform, so the registry counts it
// off without ever listing it. The returned pointer is then the last reference to the record.
TEST_F(JobPoolTest, AnInlineJobIsUnregisteredBeforePerformReturnsAndItsPointerKeepsTheRecord) {
  Async::Testing::InlineAction action;
  auto client = std::make_shared<RecordingHandler>();

  std::shared_ptr<Async::Job> job = pool().Perform(action, client);

  EXPECT_EQ(client->Calls(), 1);
  EXPECT_TRUE(client->last.IsSuccess());
  // The weak pointer has to be taken while the job is still held. It expires on the reset below
  // only if no list kept a reference.
  std::weak_ptr<Async::Job> watch = job;
  EXPECT_NE(job->GetId(), 0u);
  EXPECT_EQ(job->Describe().tag.line, 40u);
  job.reset();
  EXPECT_TRUE(watch.expired()) << "the registry still holds the record";
}

// While Perform is still running, a failure goes out as kFailureInContext with the pool's name as
// message and the pool's tag, and the action's own error becomes its cause.
TEST_F(JobPoolTest, AFailureReportedDuringPerformIsWrappedInThePoolsDescription) {
  const Common::Error failure(0x12340001, kTestTag);
  Async::Testing::InlineAction action(failure);
  auto client = std::make_shared<RecordingHandler>();

  pool().Perform(action, client);

  ASSERT_EQ(client->Calls(), 1);
  EXPECT_EQ(client->last.GetCode(), Async::kFailureInContext);
  EXPECT_EQ(client->last.GetMessage(), u"TestJobPool");
  EXPECT_EQ(client->last.GetNode()->tag.code, kPoolTag.code);
  // Compares nodes, not codes: the cause must be the very error the action reported, not one made
  // to look like it.
  EXPECT_EQ(client->last.GetCause().GetNode(), failure.GetNode());
}

TEST_F(JobPoolTest, AnActionOutOfMemoryFailsItsJobAndShutdownDoesNotWaitForIt) {
  class OutOfMemoryAction : public Async::Action {
   public:
    std::shared_ptr<Async::Job> Perform(Async::ActionHandler&) override { throw std::bad_alloc(); }
  };
  OutOfMemoryAction action;
  auto client = std::make_shared<RecordingHandler>();

  pool().Perform(action, client);

  ASSERT_EQ(client->Calls(), 1);
  EXPECT_EQ(client->last.GetCode(), Common::OutOfMemoryError().GetCode())
      << "wrapping would need the memory that ran out";
  // If the failed job were still counted as admitted, its shard would never drain and this call
  // would block for good, so returning at all is the check.
  SoftShutdown();  // returns: the failed job is no longer recorded
}

// With no job admitted, closing each shard drains it at once, and Shutdown's own count then calls
// the waiting handler before the wait starts. An empty trace shows that the result was a success.
TEST_F(JobPoolTest, APoolWithoutJobsShutsDownAtOnce) {
  Common::Testing::TraceRecorder recorder(/*wantsAllLevels=*/true);
  SoftShutdown();
  EXPECT_TRUE(Async::Testing::ErrorRecords(recorder).empty());
}

TEST_F(JobPoolTest, AfterSoftShutdownAJobIsRefusedThroughItsHandlerBeforePerformReturns) {
  SoftShutdown();
  Async::Testing::CapturingAction action;
  auto client = std::make_shared<RecordingHandler>();

  std::shared_ptr<Async::Job> job = pool().Perform(action, client);

  // The handler is noted when the action is performed, so null here means the registry refused the
  // job before running it.
  EXPECT_EQ(action.handler, nullptr) << "a refused action was performed";
  ASSERT_EQ(client->Calls(), 1);
  EXPECT_EQ(client->last.GetCode(), Async::kFailureInContext);
  EXPECT_EQ(client->last.GetMessage(), u"TestJobPool");
  const Common::Error cause = client->last.GetCause();
  EXPECT_EQ(cause.GetCode(), Async::kJobRefused);
  EXPECT_EQ(cause.GetMessage(),
            Common::String(Common::GetLocalizedText(Catalogue::kJobRefusedAtShutdown)));
  EXPECT_STREQ(cause.GetNode()->tag.file, "common/async/job_registry");
  EXPECT_STREQ(cause.GetNode()->tag.function, "Perform");
  // 163 is the number written into the registry's Perform tag, not a position in its source. It
  // changes only when that tag is edited, and this expectation must change with it.
  EXPECT_EQ(cause.GetNode()->tag.line, 163u);
  // Perform makes the job pointer from the record before it tries to start the action, so a
  // refused job still has an identity and a description.
  ASSERT_NE(job, nullptr);
  EXPECT_NE(job->GetId(), 0u);
  EXPECT_STREQ(job->Describe().tag.file, "common/async/base_job");
}

// Three jobs are left open and completed one by one from a second thread while the main thread
// blocks in SoftShutdown.
TEST_F(JobPoolTest, SoftShutdownReturnsOnlyAfterTheLastRunningJobHasReportedToItsClient) {
  DeferredAction action;
  std::vector<std::shared_ptr<RecordingHandler>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_shared<RecordingHandler>());
    pool().Perform(action, clients.back());
  }
  std::atomic<bool> returned{false};
  std::thread completer([&] {
    for (size_t i = 0; i < action.handlers.size(); ++i) {
      // The pause gives a shutdown that does not wait enough time to return and set the flag. The
      // flag is read before each Completed, so even for i = 2 one job is still open and the
      // shutdown must not have returned.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_FALSE(returned.load()) << "SoftShutdown returned before job " << i << " completed";
      action.handlers[i]->Completed(Common::Error());
    }
  });

  SoftShutdown();
  returned = true;

  // The completer may still be returning from its last Completed, and it reads the local action
  // and flag, so it has to end before they go.
  completer.join();
  for (const auto& client : clients) EXPECT_EQ(client->Calls(), 1);
  for (const auto& job : action.jobs)
    EXPECT_EQ(job->cancels.load(), 0) << "a soft shutdown cancelled a job";
}

TEST_F(JobPoolTest, ASecondSoftShutdownTracesTheFailedShutdown) {
  SoftShutdown();
  // Made after the first shutdown, so that the records counted below come from the second one
  // alone.
  Common::Testing::TraceRecorder recorder(/*wantsAllLevels=*/true);

  // Goes straight to the pool because the fixture's flag is already set. The registry finds its
  // shutdown job in use, answers the handler with kNoResultYet and returns no job, and the pool
  // traces that answer as the cause of kSoftShutdownFailed.
  pool().SoftShutdown();

  const auto errors = Async::Testing::ErrorRecords(recorder);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].level, 1);
  const Common::Error& traced = errors[0].error;
  EXPECT_EQ(traced.GetCode(), Async::kSoftShutdownFailed);
  EXPECT_NE(traced.GetMessage().find(u"TestJobPool"), Common::String::npos);
  EXPECT_STREQ(traced.GetNode()->tag.file, "common/async/job_pool");
  EXPECT_EQ(traced.GetNode()->tag.line, 79u);
  EXPECT_EQ(traced.GetNode()->ops->GetIntegerParameter(traced.GetNode(), "TraceLevel"), 1);
  const Common::Error cause = traced.GetCause();
  EXPECT_EQ(cause.GetCode(), Async::kNoResultYet);
  EXPECT_EQ(cause.GetMessage(),
            Common::String(Common::GetLocalizedText(Catalogue::kRegistryShutDownAlready)));
  EXPECT_STREQ(cause.GetNode()->tag.function, "Shutdown");
  EXPECT_EQ(cause.GetNode()->tag.line, 190u);
}

// The record catches what the client handler throws, traces it at level 4 with the thrown error as
// its cause, and then unregisters the job as usual. Without that last step the fixture's shutdown
// would hang.
TEST_F(JobPoolTest, AThrowingClientHandlerIsTracedAndTheJobStillUnregistered) {
  class Throwing : public Async::ActionHandler {
   public:
    void Completed(const Common::Error&) override { throw Common::Error(0x12340001, kTestTag); }
  };
  Common::Testing::TraceRecorder recorder;
  Async::Testing::InlineAction action;

  std::shared_ptr<Async::Job> job = pool().Perform(action, std::make_shared<Throwing>());
  std::weak_ptr<Async::Job> watch = job;
  job.reset();

  EXPECT_TRUE(watch.expired()) << "the job was not unregistered";
  const auto errors = Async::Testing::ErrorRecords(recorder);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].level, 4);
  EXPECT_EQ(errors[0].error.GetCode(), Async::kResultDeliveryFailed);
  EXPECT_EQ(errors[0].error.GetMessage(),
            Common::String(Common::GetLocalizedText(Catalogue::kJobResultNotDelivered)));
  EXPECT_STREQ(errors[0].error.GetNode()->tag.function, "Completed");
  EXPECT_EQ(errors[0].error.GetNode()->tag.line, 59u);
  EXPECT_EQ(Async::Testing::CauseCode(errors[0].error), 0x12340001u);
}

TEST_F(JobPoolTest, AResultWithoutClientGoesToTheDefaultHandlerOrIsTracedUnlessExpected) {
  Common::Error cancelledCause(0x12340001, kTestTag);
  // An ordinary code on top with a cancellation beneath it. The matching row expects no trace, so
  // the check for expected endings has to look at the causes as well as at the outer code.
  cancelledCause.SetCause(Common::Error(Async::kJobCancelled, kTestTag));
  const struct {
    const char* name;
    Common::Error result;
    bool withDefault;
    bool traced;
  } kCases[] = {
      {"success", Common::Error(), false, false},
      {"a failure", Common::Error(0x12340001, kTestTag), false, true},
      {"a cancellation", Common::Error(Async::kJobCancelled, kTestTag), false, false},
      {"a failure caused by a cancellation", cancelledCause, false, false},
      {"a refusal", Common::Error(Async::kJobRefused, kTestTag), false, false},
      {"a failure with a default handler", Common::Error(0x12340001, kTestTag), true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Common::Testing::TraceRecorder recorder;
    RecordingHandler defaultHandler;
    // The pool is shared by the rows while the handler lives for one round, so the pointer is set
    // anew, or cleared, before each job starts.
    pool().SetDefaultHandler(c.withDefault ? &defaultHandler : nullptr);
    Async::Testing::CapturingAction action;

    pool().Perform(action, nullptr);
    action.handler->Completed(c.result);  // after Perform: reported as is

    EXPECT_EQ(defaultHandler.Calls(), c.withDefault ? 1 : 0);
    const auto errors = Async::Testing::ErrorRecords(recorder);
    ASSERT_EQ(errors.size(), c.traced ? 1u : 0u);
    if (c.traced) {
      EXPECT_EQ(errors[0].level, 3);
      EXPECT_EQ(errors[0].error.GetCode(), Async::kNoResultHandler);
      EXPECT_EQ(errors[0].error.GetMessage(),
                Common::String(Common::GetLocalizedText(Catalogue::kJobResultWithoutHandler)));
      EXPECT_EQ(errors[0].error.GetNode()->tag.line, 70u);
      // The result came after Perform had returned and without a cancel, so it was not wrapped,
      // and the traced error's direct cause is the node the row supplied.
      EXPECT_EQ(errors[0].error.GetCause().GetNode(), c.result.GetNode());
    }
  }
  // The last row left the pool pointing at a handler that went with its round.
  pool().SetDefaultHandler(nullptr);
}

TEST_F(JobPoolTest, CancellingAJobReachesItsWork) {
  DeferredAction action;
  auto client = std::make_shared<RecordingHandler>();
  std::shared_ptr<Async::Job> job = pool().Perform(action, client);

  // The call passes from the record through its control to the job the action returned. It only
  // asks the work to stop: the result still has to come from the handler, as the next line does,
  // or TearDown would wait for it.
  job->Cancel();
  action.handlers[0]->Completed(Common::Error(Async::kJobCancelled, kTestTag));

  EXPECT_EQ(action.jobs[0]->cancels.load(), 1);
  ASSERT_EQ(client->Calls(), 1);
  // Reported while the control waited for it after the cancel: wrapped in
  // the pool's description.
  EXPECT_EQ(client->last.GetCode(), Async::kFailureInContext);
  EXPECT_EQ(Async::Testing::CauseCode(client->last), Async::kJobCancelled);
}

TEST_F(JobPoolTest, SoftShutdownNotifiesTheHostServiceBeforeBlocking) {
  AsyncServiceControl::InstallStandInService();
  // The counter may already hold notifications from earlier waits, so the test compares the
  // difference and expects exactly one more.
  const uint64_t before = AsyncServiceControl::StandInWaitNotifications();

  SoftShutdown();

  EXPECT_EQ(AsyncServiceControl::StandInWaitNotifications(), before + 1);
  AsyncServiceControl::SetAsyncService(nullptr);
}

// Stands outside the fixture, whose TearDown would shut the pool down. The destructor finds no
// shutdown job in use and raises its assertion, which is read back from the trace.
TEST(JobPoolDestructionTest, DestroyingAPoolThatWasNotShutDownIsReported) {
  if (!Async::Testing::AssertionsAreTraced()) GTEST_SKIP() << "safe assertions are not traced here";
  Common::Testing::TraceRecorder recorder;
  { Async::JobPool pool(kPoolTag, nullptr); }
  const std::vector<std::string> texts = Async::Testing::AssertionTexts(recorder);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0],
            Async::Testing::AssertionText("assertValue || !\"~JobRegistryBase without Shutdown\"",
                                          "common/async/job_registry", 134));
}

TEST(JobPoolDestructionTest, ANullNameGivesAnEmptyName) {
  Async::JobPool pool(kPoolTag, nullptr);
  EXPECT_EQ(pool.GetName(), "");
  EXPECT_EQ(pool.GetEntity().Describe().text, u"");
  pool.SoftShutdown();
}

// --- The registry beneath -----------------------------------------------------

using Registry = Async::JobRegistry<std::shared_ptr<Async::ActionHandler>>;

// Takes the pool's place as completion handler, without a default handler or a trace: a result
// with no client is dropped.
class Forwarding : public Registry::CompletionHandler {
 public:
  void Completed(const Common::Error& result,
                 std::shared_ptr<Async::ActionHandler>& client) override {
    if (client != nullptr) client->Completed(result);
  }
};

// The shutdown handler is called on this thread before Shutdown returns, so done can be checked
// without waiting. The returned job's text follows the cancel flag, here the one for waiting.
TEST(JobRegistryTest, ShutdownWithoutJobsAnswersFromInsideShutdown) {
  Async::CommonDescriptiveEntity owner(kTestTag, u"owner");
  Registry registry(owner);
  RecordingHandler done;

  std::shared_ptr<Async::Job> shutdown = registry.Shutdown(done, false);

  EXPECT_EQ(done.Calls(), 1);
  EXPECT_TRUE(done.last.IsSuccess());
  ASSERT_NE(shutdown, nullptr);
  EXPECT_EQ(shutdown->Describe().text,
            Common::String(Common::GetLocalizedText(Catalogue::kShutdownWaitingForJobs)));
  EXPECT_EQ(shutdown->Describe().tag.line, 107u);
}

// A job that notes its index when it is cancelled.
class OrderedJob : public Async::BaseJob {
 public:
  // Cancel only writes the index down and completes nothing, so the tests must still call
  // Completed for each job. The log is a plain vector without a lock, which holds because these
  // tests cancel on one thread.
  OrderedJob(std::vector<int>& log, int index) : log_(log), index_(index) {}
  void Cancel() override { log_.push_back(index_); }

 private:
  std::vector<int>& log_;
  int index_;
};

TEST(JobRegistryTest, ShutdownKeepsTheRecordsUntilTheShutdownJobGoesAndCancelsThemInStartOrder) {
  Async::CommonDescriptiveEntity owner(kTestTag, u"owner");
  Forwarding forwarding;
  std::vector<int> cancelled;
  std::vector<Async::ActionHandler*> handlers;
  // Weak, so that the test can watch how long the records live without keeping them alive itself.
  std::vector<std::weak_ptr<Async::Job>> records;
  RecordingHandler done;
  std::shared_ptr<Async::Job> shutdown;
  {
    // The registry goes at the end of this block while the test still holds the shutdown job,
    // which separates the lifetime of the records from that of the registry.
    Registry registry(owner);
    for (int i = 0; i < 3; ++i) {
      auto job = std::make_shared<OrderedJob>(cancelled, i);
      Async::Testing::CapturingAction action(job);
      records.push_back(registry.Perform(action, std::make_shared<RecordingHandler>(), forwarding));
      handlers.push_back(action.handler);
    }
    EXPECT_EQ(registry.GetCount(), 3u);

    shutdown = registry.Shutdown(done, /*cancelJobs=*/true);

    EXPECT_EQ(cancelled, (std::vector<int>{0, 1, 2}));
    // The count covers the shards' lists, not the jobs still running. Shutdown moved all three
    // records to its own list, so it drops from 3 to 0 although none has completed.
    EXPECT_EQ(registry.GetCount(), 0u);
    EXPECT_EQ(shutdown->Describe().text,
              Common::String(Common::GetLocalizedText(Catalogue::kShutdownCancellingJobs)));
    for (Async::ActionHandler* handler : handlers) {
      EXPECT_EQ(done.Calls(), 0) << "shutdown reported before every job completed";
      handler->Completed(Common::Error(Async::kJobCancelled, kTestTag));
    }
    EXPECT_EQ(done.Calls(), 1);
  }
  // Taking the records over cleared their list positions, so completing a job no longer unlinks
  // it. The shutdown job's list still owns all three, even with the registry gone.
  for (const auto& record : records)
    EXPECT_FALSE(record.expired()) << "a record left the shutdown job's list";
  // This is the last reference to the shutdown job. Its list goes with it, and so do the records.
  shutdown.reset();
  for (const auto& record : records) EXPECT_TRUE(record.expired());
}

TEST(JobRegistryTest,
     JobsStartedOneAfterAnotherOnDifferentThreadsAndProcessorsAreCancelledInStartOrder) {
  // Each job is started on a thread of its own, pinned (where the machine
  // allows) to a processor other than the previous one's, so that the jobs
  // are recorded apart and the shutdown has to merge them.
  Async::CommonDescriptiveEntity owner(kTestTag, u"owner");
  Forwarding forwarding;
  std::vector<int> cancelled;
  std::vector<Async::ActionHandler*> handlers;
  RecordingHandler done;
  Registry registry(owner);
  // hardware_concurrency may return 0 when the number is unknown, and the modulo below needs at
  // least 1.
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  constexpr int kJobs = 12;
  for (int i = 0; i < kJobs; ++i) {
    // Each thread is joined before the next one starts. That fixes the start order the test
    // expects, and it lets the threads share the vectors without a lock.
    std::thread([&, i] {
      cpu_set_t set;
      CPU_ZERO(&set);
      // With 8 processors the jobs start on 0, 7, 6, 5 and so on, which spreads neighbouring jobs
      // over different processors.
      CPU_SET(static_cast<unsigned>(i * 7) % processors, &set);
      pthread_setaffinity_np(pthread_self(), sizeof(set), &set);  // best effort
      Async::Testing::CapturingAction action(std::make_shared<OrderedJob>(cancelled, i));
      registry.Perform(action, std::make_shared<RecordingHandler>(), forwarding);
      handlers.push_back(action.handler);
    }).join();
  }
  // And the main thread's, last.
  Async::Testing::CapturingAction last(std::make_shared<OrderedJob>(cancelled, kJobs));
  registry.Perform(last, std::make_shared<RecordingHandler>(), forwarding);
  handlers.push_back(last.handler);
  EXPECT_EQ(registry.GetCount(), static_cast<uint64_t>(kJobs + 1));

  const std::shared_ptr<Async::Job> shutdown = registry.Shutdown(done, /*cancelJobs=*/true);

  // Indices 0 to 11 come from the threads and 12 from the main thread. Shutdown has to rebuild
  // this order from the clock readings, because walking shard after shard would group jobs by
  // where they were recorded.
  std::vector<int> expected;
  for (int i = 0; i <= kJobs; ++i) expected.push_back(i);
  EXPECT_EQ(cancelled, expected);
  for (Async::ActionHandler* handler : handlers) {
    EXPECT_EQ(done.Calls(), 0) << "shutdown reported before every job completed";
    handler->Completed(Common::Error(Async::kJobCancelled, kTestTag));
  }
  EXPECT_EQ(done.Calls(), 1);
}

}  // namespace

namespace {

// A shutdown that begins while a job is still inside its Perform: the job
// was admitted, so the shutdown waits for it; one that outlives its Perform
// is cancelled by it when the shutdown cancels, and one that completes
// inside it is simply counted off.
TEST(JobRegistryTest, AShutdownDuringAPerformWaitsForThatJobAndCancelsItIfAsked) {
  // Runs four rounds, each with its own registry: the job completes inside its Perform or outlives
  // it, and the shutdown cancels or only waits.
  for (const bool completesInside : {false, true}) {
    for (const bool cancelJobs : {false, true}) {
      SCOPED_TRACE(std::string(completesInside ? "completes inside" : "outlives") + " its Perform" +
                   (cancelJobs ? ", cancelling" : ""));
      Async::CommonDescriptiveEntity owner(kTestTag, u"owner");
      Forwarding forwarding;
      RecordingHandler done;
      std::vector<int> cancelled;
      Registry registry(owner);
      std::shared_ptr<Async::Job> shutdown;
      Async::ActionHandler* jobHandler = nullptr;
      // Wraps a function as an action, so that the body below can reach the round's registry and
      // flags while the job is being started.
      class ShutdownInside : public Async::Action {
       public:
        explicit ShutdownInside(
            std::function<std::shared_ptr<Async::Job>(Async::ActionHandler&)> perform)
            : perform_(std::move(perform)) {}
        std::shared_ptr<Async::Job> Perform(Async::ActionHandler& handler) override {
          return perform_(handler);
        }

       private:
        std::function<std::shared_ptr<Async::Job>(Async::ActionHandler&)> perform_;
      } action([&](Async::ActionHandler& handler) -> std::shared_ptr<Async::Job> {
        jobHandler = &handler;
        // The job is admitted but not yet listed. Its shard's count is 1, so closing the shard
        // does not drain it, and the shutdown's own cancel loop has no record to visit.
        shutdown = registry.Shutdown(done, cancelJobs);
        if (completesInside) handler.Completed(Common::Error());
        return std::make_shared<OrderedJob>(cancelled, 7);
      });
      auto client = std::make_shared<RecordingHandler>();
      registry.Perform(action, client, forwarding);

      EXPECT_EQ(done.Calls(), completesInside ? 1 : 0) << "the shutdown did not wait for the job";
      // The one cancel comes from the Perform thread: after the action returns it lists the job,
      // sees a cancelling shutdown and cancels it. A job that completed inside is never listed, so
      // there is nothing to cancel.
      EXPECT_EQ(cancelled.size(), cancelJobs && !completesInside ? 1u : 0u);
      // Counts the open job off, which drains the last shard and calls done. The registry's
      // destructor at the end of the round requires that no count is pending.
      if (!completesInside) jobHandler->Completed(Common::Error());
      EXPECT_EQ(client->Calls(), 1);
      EXPECT_EQ(done.Calls(), 1);
      EXPECT_TRUE(registry.IsShuttingDown());
    }
  }
}

}  // namespace
