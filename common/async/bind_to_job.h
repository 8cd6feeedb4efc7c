// Binding a value to a job: a new pointer to the same job that owns the
// value too; when the last copy of that pointer goes, the value is released
// first and then the original job pointer.
//
// The work behind a job often needs data that its action does not own past
// Perform: the units a write action sends, the delegating handler in front
// of an action. Such data is bound with Async::PreparedBinding (below),
// whose memory is taken before the job is started, so that a started job is
// always bound; the write actions (dml/write_actions.cc) and
// Async::PerformWithHandler do so:
//
//   Async::PreparedBinding<Units> binding(Units{key, patch});   // may throw std::bad_alloc
//   return binding.Bind(registry->Update(key.GetUnit(), patch.GetUnit(), handler));
//
// A caller that has the block already hands it in and allocates nothing: the
// counter service's per-call record holds the block its update binds to
// (Dml::Actions::UpdateBinding, dml/write_actions.h).
//
// Async::BindToJob binds a job pointer one has already, for values the job
// itself does not need while it runs: it may have to give up (see below).
//
// The new pointer has its own control block (one allocation) holding the
// value and the original pointer. If that allocation fails with
// std::bad_alloc, BindToJob tries again, eight attempts in all; after the
// eighth failure it cancels the job and returns the original pointer, unbound
// (the value is released on return).
//
// A null job pointer is bound too: the result compares equal to null but
// still owns the value, so that the value lives as long as whoever keeps the
// pointer (for a job control, until its run has finished).
//
// Thread safety: copies of the bound pointer may be released on any thread;
// the value is destroyed on the thread that releases the last copy.
#ifndef COMMON_ASYNC_BIND_TO_JOB_H_
#define COMMON_ASYNC_BIND_TO_JOB_H_

#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "common/async/job.h"

namespace Async {
namespace Detail {

// The deleter of a bound job pointer: owns the original pointer to the job
// and the bound value, and releases the value first, then the job pointer,
// when the last copy of the bound pointer goes.
template <typename JobType, typename T>
class LifeCycleCompletion {
 public:
  LifeCycleCompletion(std::shared_ptr<JobType> job, T value)
      : job_(std::move(job)), value_(std::in_place, std::move(value)) {}

  void operator()(JobType*) noexcept {
    value_.reset();
    job_.reset();
  }

 private:
  std::shared_ptr<JobType> job_;
  std::optional<T> value_;
};

inline constexpr int kBindAttempts = 8;

// Two values bound to one job together:
// BindToJob(job, ConsolidatedData<First, Second>{first, second}).
template <typename First, typename Second>
struct ConsolidatedData {
  First first;
  Second second;
};

}  // namespace Detail

// Returns a pointer to `job`'s job that also owns `value` (see the file
// comment). Never throws: on persistent out-of-memory the job is cancelled
// and `job` is returned unbound.
template <typename T>
std::shared_ptr<Job> BindToJob(const std::shared_ptr<Job>& job, T value) noexcept {
  for (int attempt = 0; attempt < Detail::kBindAttempts; ++attempt) {
    try {
      return std::shared_ptr<Job>(job.get(), Detail::LifeCycleCompletion<Job, T>(job, value));
    } catch (const std::bad_alloc&) {
      // Out of memory for the control block: try again. (The deleter, and
      // with it the copy of `value`, has been released by the failed
      // constructor.)
    }
  }
  if (job != nullptr) job->Cancel();
  return job;
}

// The block a prepared binding fills: the job pointer and the value bound to
// it. Members go in reverse order: the value first, then the job pointer.
template <typename T>
struct JobBinding {
  std::shared_ptr<Job> job;
  std::optional<T> kept;
};

// A binding whose memory is taken before the job exists, for values that
// must outlive a job however it is started: Bind then allocates nothing, so
// the value can never be left unbound while the job runs.
//
//   Async::PreparedBinding<std::shared_ptr<Handler>> binding(handler);   // may throw
//   return binding.Bind(action.Perform(*handler));                       // never fails
//
// The block is allocated by the binding, or handed in by a caller that has
// it already (for instance inside its own per-call block, through an
// aliasing pointer), so that binding costs no allocation of its own. The
// bound pointer releases the value first, then the job pointer, like
// BindToJob's. A null job is bound too.
template <typename T>
class PreparedBinding {
 public:
  // Allocates the block that will hold the job pointer and `value`. Throws
  // std::bad_alloc when it cannot.
  explicit PreparedBinding(T value) : bound_(std::make_shared<JobBinding<T>>()) {
    bound_->kept.emplace(std::move(value));
  }

  // Keeps `value` in `block` (not null, empty, used for this one binding).
  // Allocates nothing. The bound pointer shares the ownership of `block`, so
  // `value` must not own what owns the block.
  PreparedBinding(std::shared_ptr<JobBinding<T>> block, T value) : bound_(std::move(block)) {
    bound_->kept.emplace(std::move(value));
  }

  // Returns a pointer to `job`'s job that owns the block (and with it the
  // value). Call once.
  std::shared_ptr<Job> Bind(std::shared_ptr<Job> job) noexcept {
    Job* const target = job.get();
    bound_->job = std::move(job);
    return std::shared_ptr<Job>(std::move(bound_), target);
  }

 private:
  std::shared_ptr<JobBinding<T>> bound_;
};

}  // namespace Async

#endif  // COMMON_ASYNC_BIND_TO_JOB_H_
