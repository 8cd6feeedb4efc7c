// Helpers shared by the async framework's tests.
#ifndef COMMON_ASYNC_ASYNC_TEST_SUPPORT_H_
#define COMMON_ASYNC_ASYNC_TEST_SUPPORT_H_

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "common/async/action.h"
#include "common/async/action_handler.h"
#include "common/async/async_service.h"
#include "common/async/base_job.h"
#include "common/error.h"
#include "common/line_tag.h"
#include "common/safe_assert.h"
#include "common/string.h"
#include "common/trace_recorder_test_support.h"
#include "common/utf.h"

namespace Async::Testing {

inline constexpr char kTestFile[] = "common/async/async_test";
inline constexpr Common::LineTag kTestTag = Common::MakeLineTag(kTestFile, "Test", 1);

// A host async service whose only working operation, slot 13, hands out
// `storage` (which may be null, as a host without one would).
class ServiceWithStorage : public Async::AsyncService {
 public:
  explicit ServiceWithStorage(Async::SynchronizationCallbackStorage* storage) : storage_(storage) {}
  Async::SynchronizationCallbackStorage* GetSynchronizationStorage() override { return storage_; }

 private:
  Async::SynchronizationCallbackStorage* storage_;
};

// A handler that counts its calls and keeps the last result. Thread-safe for
// one writer (the job's thread) and readers after the call.
class RecordingHandler : public Async::ActionHandler {
 public:
  void Completed(const Common::Error& result) override {
    last = result;
    calls.fetch_add(1, std::memory_order_release);
  }
  int Calls() const { return calls.load(std::memory_order_acquire); }

  std::atomic<int> calls{0};
  Common::Error last;
};

// A job whose Cancel only counts.
class CountingJob : public Async::BaseJob {
 public:
  void Cancel() override { cancels.fetch_add(1, std::memory_order_relaxed); }
  std::atomic<int> cancels{0};
};

// An action that hands its handler out and returns a fixed job.
class CapturingAction : public Async::Action {
 public:
  explicit CapturingAction(std::shared_ptr<Async::Job> job = nullptr) : job_(std::move(job)) {}
  std::shared_ptr<Async::Job> Perform(Async::ActionHandler& handler) override {
    this->handler = &handler;
    return job_;
  }
  Async::ActionHandler* handler = nullptr;

 private:
  std::shared_ptr<Async::Job> job_;
};

// An action that completes inside Perform with a fixed result.
class InlineAction : public Async::Action {
 public:
  explicit InlineAction(Common::Error result = Common::Error()) : result_(std::move(result)) {}
  std::shared_ptr<Async::Job> Perform(Async::ActionHandler& handler) override {
    handler.Completed(result_);
    return nullptr;
  }

 private:
  Common::Error result_;
};

// The texts of the safe assertions traced while `recorder` was registered
// (empty when this environment does not trace assertions).
inline std::vector<std::string> AssertionTexts(const Common::Testing::TraceRecorder& recorder) {
  std::vector<std::string> texts;
  for (const Common::Testing::TraceRecord& record : recorder.Records()) {
    if (record.kind != Common::Testing::TraceRecord::kText || record.level != 5) continue;
    const std::string text = Common::ToUtf8(record.text);
    if (text.rfind("Assertion failed: ", 0) == 0) texts.push_back(text);
  }
  return texts;
}

// True when safe assertions are traced in this environment.
inline bool AssertionsAreTraced() {
  return (Common::Detail::SafeAssertMode() & Common::Detail::kAssertEvent) != 0 &&
         Common::Detail::SafeAssertMode() != Common::Detail::kAssertIgnore;
}

// The assertion message for `expression` at `line` of `file`.
inline std::string AssertionText(const std::string& expression, const std::string& file, int line) {
  return "Assertion failed: " + expression + ", file " + file + ", line " + std::to_string(line);
}

// The error records traced while `recorder` was registered.
inline std::vector<Common::Testing::TraceRecord> ErrorRecords(
    const Common::Testing::TraceRecorder& recorder) {
  std::vector<Common::Testing::TraceRecord> errors;
  for (const Common::Testing::TraceRecord& record : recorder.Records()) {
    if (record.kind == Common::Testing::TraceRecord::kError) errors.push_back(record);
  }
  return errors;
}

// The code of the cause of `error` (0 when it has none).
inline uint32_t CauseCode(const Common::Error& error) { return error.GetCause().GetCode(); }

}  // namespace Async::Testing

#endif  // COMMON_ASYNC_ASYNC_TEST_SUPPORT_H_
