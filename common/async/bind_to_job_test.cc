/*
 * Checks who keeps a value or handler alive once it is tied to a job, and the order in which
 * things are released. Small probe objects write to a shared log when they are destroyed, so the
 * log's contents and order show which owner let go first. The later tests play the job themselves:
 * they call Completed on the handler that the action received and look at what reaches the final
 * handler.
 */
#include "common/async/bind_to_job.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "common/async/async_test_support.h"
#include "common/async/base_job.h"
#include "common/async/perform_with_handler.h"
#include "common/async/result_processing_handler.h"
#include "common/error.h"

namespace {

using Async::Testing::kTestTag;

// Counts how many of its copies are alive, and logs its destruction.
class Tracked {
 public:
  // The shared count starts at 0 and holds the number of living objects minus one. With one copy
  // it is 1; the first destructor brings it to 0 and stays silent, the second reaches -1 and logs.
  // Temporaries therefore leave no entry.
  explicit Tracked(std::vector<const char*>* log) : log_(log), alive_(std::make_shared<int>(0)) {}
  // Declaring this suppresses the implicit move constructor, so std::move inside the binding code
  // also copies and is counted.
  Tracked(const Tracked& other) : log_(other.log_), alive_(other.alive_) { ++*alive_; }
  ~Tracked() {
    if (--*alive_ < 0) log_->push_back("value");
  }
  Tracked& operator=(const Tracked&) = delete;

 private:
  std::vector<const char*>* log_;
  std::shared_ptr<int> alive_;
};

class LoggingJob : public Async::BaseJob {
 public:
  explicit LoggingJob(std::vector<const char*>* log) : log_(log) {}
  ~LoggingJob() override { log_->push_back("job"); }
  // BindToJob calls this only after its eighth failed allocation.
  void Cancel() override {}

 private:
  std::vector<const char*>* log_;
};

TEST(BindToJobTest, TheValueLivesAsLongAsTheBoundPointerAndGoesBeforeTheJob) {
  // Declared before the pointers so that it outlives them: their release writes to it.
  std::vector<const char*> log;
  std::shared_ptr<Async::Job> bound;
  {
    auto job = std::make_shared<LoggingJob>(&log);
    bound = Async::BindToJob(job, Tracked(&log));
    EXPECT_EQ(bound.get(), job.get());
  }
  std::shared_ptr<Async::Job> copy = bound;
  bound.reset();
  EXPECT_TRUE(log.empty()) << "released while a copy remains";

  copy.reset();

  // ASSERT stops the test here on a wrong size, before the indexing below could run past the end.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_STREQ(log[0], "value");
  EXPECT_STREQ(log[1], "job");
}

TEST(BindToJobTest, TwoValuesBoundTogetherGoBeforeTheJob) {
  std::vector<const char*> log;
  std::shared_ptr<Async::Job> bound = Async::BindToJob(
      std::make_shared<LoggingJob>(&log),
      Async::Detail::ConsolidatedData<Tracked, Tracked>{Tracked(&log), Tracked(&log)});
  EXPECT_TRUE(log.empty());

  bound.reset();

  // Two "value" entries and then "job". The values log the same text, so their mutual order is not
  // checked.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_STREQ(log[2], "job");
}

TEST(BindToJobTest, ANullJobPointerStillKeepsTheValue) {
  std::vector<const char*> log;
  std::shared_ptr<Async::Job> bound = Async::BindToJob(nullptr, Tracked(&log));
  EXPECT_EQ(bound, nullptr);
  EXPECT_TRUE(log.empty());
  // A shared_ptr built with a deleter runs it even for a null pointer, which is what releases the
  // value.
  bound.reset();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_STREQ(log[0], "value");
}

TEST(PerformWithHandlerTest, TheResultPassesThroughTheHandlerWhichLivesAsLongAsTheJob) {
  const auto job = std::make_shared<Async::Testing::CountingJob>();
  Async::Testing::CapturingAction action(job);
  Async::Testing::RecordingHandler final;
  std::shared_ptr<Async::DelegatingActionHandler> filter = Async::MakeResultProcessingHandler(
      [](uint32_t code, const Common::Error& result) {
        return result.GetCode() == code ? Common::Error() : result;
      },
      0x12340001);
  // Observes the handler without owning it.
  std::weak_ptr<Async::DelegatingActionHandler> watch = filter;

  std::shared_ptr<Async::Job> bound = Async::PerformWithHandler(action, filter, final);
  filter.reset();
  ASSERT_FALSE(watch.expired()) << "the handler did not outlive its maker";
  EXPECT_EQ(action.handler, watch.lock().get());
  // The code equals the bound 0x12340001, so the lambda turns the failure into Success.
  action.handler->Completed(Common::Error(0x12340001, kTestTag));

  EXPECT_EQ(final.Calls(), 1);
  EXPECT_TRUE(final.last.IsSuccess());
  bound.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(PerformWithHandlerTest, HandledActionsNestOneHandlerInFrontOfTheOther) {
  Async::Testing::CapturingAction inner;
  auto wrapIn = [](uint32_t code) {
    return Async::MakeResultProcessingHandler(
        [](uint32_t wrapper, const Common::Error& result) {
          Common::Error wrapped(wrapper, kTestTag);
          wrapped.SetCause(result);
          return wrapped;
        },
        code);
  };
  Async::HandledAction innerHandled(inner, wrapIn(0x12340002));
  Async::HandledAction outerHandled(innerHandled, wrapIn(0x12340003));
  Async::Testing::RecordingHandler final;

  std::shared_ptr<Async::Job> job = outerHandled.Perform(final);
  // The result passes 0x12340002 first, then 0x12340003, each wrapping what it received as its
  // cause.
  inner.handler->Completed(Common::Error(0x12340001, kTestTag));

  ASSERT_EQ(final.Calls(), 1);
  EXPECT_EQ(final.last.GetCode(), 0x12340003u) << "the outer handler runs last";
  EXPECT_EQ(final.last.GetCause().GetCode(), 0x12340002u);
  EXPECT_EQ(final.last.GetCause().GetCause().GetCode(), 0x12340001u);
}

TEST(PerformWithHandlerTest, WithoutHandlerTheFinalHandlerIsUsedDirectly) {
  Async::Testing::CapturingAction action;
  Async::Testing::RecordingHandler final;

  Async::PerformWithHandler(action, nullptr, final);

  EXPECT_EQ(action.handler, &final);
}

}  // namespace
