// A Dml::ObjectRegistry for the tests of the write actions and the layers
// above them: it keeps every call, returns a job of its own for each, and
// completes a call when the test says (or inline, with a chosen result).
//
//   Dml::Testing::ScriptedRegistry registry;
//   registry.CompleteInline(Common::Error());     // or leave pending
//   job = action.Perform(handler);
//   registry.Calls()[0].patch ...                 // the units it was given
//   registry.Complete(0, failure);                // handler.Completed(failure)
#ifndef DML_OBJECT_REGISTRY_TEST_SUPPORT_H_
#define DML_OBJECT_REGISTRY_TEST_SUPPORT_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/async/action_handler.h"
#include "common/async/base_job.h"
#include "common/error.h"
#include "common/por/unit.h"
#include "common/por/unit_visitor_adaptor.h"
#include "dml/object_registry.h"

namespace Dml::Testing {

class ScriptedJob final : public Async::BaseJob {
 public:
  void Cancel() override { cancels.fetch_add(1); }
  std::atomic<int> cancels{0};
};

class ScriptedRegistry final : public Dml::ObjectRegistry {
 public:
  enum class Kind { kRegister, kUpdate };
  struct Call {
    Kind kind;
    const Por::View::Unit* object;  // Register
    const Por::View::Unit* key;     // Update
    const Por::View::Unit* patch;   // Update
    Async::ActionHandler* handler;
    std::shared_ptr<ScriptedJob> job;
  };

  // Later calls complete before they return, with `result`.
  void CompleteInline(const Common::Error& result) { inlineResult_ = result; }
  // Later calls return a null job.
  void ReturnNullJobs(bool null) { nullJobs_ = null; }

  std::shared_ptr<Async::Job> Register(const Por::View::Unit& object,
                                       Async::ActionHandler& handler) override {
    return Keep({Kind::kRegister, &object, nullptr, nullptr, &handler, nullptr});
  }
  std::shared_ptr<Async::Job> Update(const Por::View::Unit& key, const Por::View::Unit& patch,
                                     Async::ActionHandler& handler) override {
    return Keep({Kind::kUpdate, nullptr, &key, &patch, &handler, nullptr});
  }

  // Completes call `index` with `result`, reading its units first, as a
  // registry does while the job runs (a unit freed too early shows there
  // under the sanitizers).
  void Complete(size_t index, const Common::Error& result) {
    const Call call = CallAt(index);
    for (const Por::View::Unit* unit : {call.object, call.key, call.patch}) {
      if (unit != nullptr) Por::View::Dispatch(*unit, [](const auto&) {});
    }
    call.handler->Completed(result);
  }

  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  Call CallAt(size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.at(index);
  }

 private:
  std::shared_ptr<Async::Job> Keep(Call call) {
    if (!nullJobs_) call.job = std::make_shared<ScriptedJob>();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(call);
    }
    if (inlineResult_) call.handler->Completed(*inlineResult_);
    return call.job;
  }

  std::mutex mutex_;
  std::vector<Call> calls_;
  std::optional<Common::Error> inlineResult_;
  bool nullJobs_ = false;
};

}  // namespace Dml::Testing

#endif  // DML_OBJECT_REGISTRY_TEST_SUPPORT_H_
