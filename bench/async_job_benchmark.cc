// The cost of one job through Async::JobPool::Perform, side by side with the
// hand-off that a thread pool would make instead: a std::function pushed
// through a mutex/condition-variable queue to one worker thread.
//
//   BM_PoolInlineJob          the action completes inside Perform
//   BM_PoolOtherThreadJob     the action hands its handler to a worker
//                             thread (through the same kind of queue), which
//                             completes the job there
//   BM_QueueHandOffBaseline   the std::function queue alone
//   BM_PoolThroughput/threads:N  N threads starting inline jobs on one pool
//
// Counters: allocs_per_job is the number of operator new calls per job,
// counted in an untimed pass before each timed loop (counting is off while
// timing, so that it does not disturb the measured code). Time per job
// includes draining the worker, so the cross-thread figures are per job at
// full throughput, not latency. The client handler is made once and shared,
// as a caller that reuses one handler would; a caller that makes one per job
// pays that allocation on top.
//
// Every case starts from a reset heap and runs as repetitions interleaved at
// random with the others (stable_runs.h): compare the medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "bench/allocation_counter.h"
#include "bench/stable_runs.h"
#include "common/async/action.h"
#include "common/async/action_handler.h"
#include "common/async/job_pool.h"
#include "common/line_tag.h"

namespace {

constexpr char kFile[] = "bench/async_job_benchmark";
constexpr Common::LineTag kPoolTag = Common::MakeLineTag(kFile, "Pool", 1);
constexpr int kCountedJobs = 1000;

// One worker thread that runs std::functions from a mutex/condition-variable
// queue, the classic hand-off.
class WorkerQueue {
 public:
  WorkerQueue() : worker_([this] { Work(); }) {}
  ~WorkerQueue() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      stopping_ = true;
    }
    ready_.notify_one();
    worker_.join();
  }
  WorkerQueue(const WorkerQueue&) = delete;
  WorkerQueue& operator=(const WorkerQueue&) = delete;

  void Post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      tasks_.push_back(std::move(task));
      ++posted_;
    }
    ready_.notify_one();
  }

  // Waits until every posted task has run.
  void Drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    drained_.wait(lock, [this] { return done_ == posted_; });
  }

 private:
  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
      if (++done_ == posted_) drained_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable drained_;
  std::deque<std::function<void()>> tasks_;  // guarded by mutex_
  uint64_t posted_ = 0;                      // guarded by mutex_
  uint64_t done_ = 0;                        // guarded by mutex_
  bool stopping_ = false;                    // guarded by mutex_
  std::thread worker_;
};

class InlineAction : public Async::Action {
 public:
  std::shared_ptr<Async::Job> Perform(Async::ActionHandler& handler) override {
    handler.Completed(Common::Success);
    return nullptr;
  }
};

class OtherThreadAction : public Async::Action {
 public:
  explicit OtherThreadAction(WorkerQueue& queue) : queue_(queue) {}
  std::shared_ptr<Async::Job> Perform(Async::ActionHandler& handler) override {
    queue_.Post([&handler] { handler.Completed(Common::Success); });
    return nullptr;
  }

 private:
  WorkerQueue& queue_;
};

class CountingHandler : public Async::ActionHandler {
 public:
  void Completed(const Common::Error& result) override {
    if (result.IsFailure()) failures_.fetch_add(1, std::memory_order_relaxed);
  }

 private:
  std::atomic<uint64_t> failures_{0};
};

// Runs `job` kCountedJobs times with counting on and publishes the
// operator new calls per job.
template <class Job>
void CountAllocations(benchmark::State& state, Job&& job) {
  Bench::AllocationSnapshot before;
  {
    Bench::ScopedAllocationCounting counting;
    before = Bench::TakeAllocationSnapshot();
    for (int i = 0; i < kCountedJobs; ++i) job();
  }
  const Bench::AllocationDelta delta = Bench::TakeAllocationSnapshot() - before;
  state.counters["allocs_per_job"] = static_cast<double>(delta.allocations) / kCountedJobs;
}

void BM_PoolInlineJob(benchmark::State& state) {
  Async::JobPool pool(kPoolTag, "BenchmarkPool");
  InlineAction action;
  const auto client = std::make_shared<CountingHandler>();
  CountAllocations(state, [&] { benchmark::DoNotOptimize(pool.Perform(action, client)); });
  for (auto _ : state) benchmark::DoNotOptimize(pool.Perform(action, client));
  pool.SoftShutdown();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PoolInlineJob)->Apply(Bench::Stable);

void BM_PoolOtherThreadJob(benchmark::State& state) {
  WorkerQueue queue;
  Async::JobPool pool(kPoolTag, "BenchmarkPool");
  OtherThreadAction action(queue);
  const auto client = std::make_shared<CountingHandler>();
  CountAllocations(state, [&] {
    benchmark::DoNotOptimize(pool.Perform(action, client));
    queue.Drain();  // one job at a time, so that only this thread allocates
  });
  for (auto _ : state) benchmark::DoNotOptimize(pool.Perform(action, client));
  queue.Drain();
  pool.SoftShutdown();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PoolOtherThreadJob)->UseRealTime()->Apply(Bench::Stable);

void BM_QueueHandOffBaseline(benchmark::State& state) {
  WorkerQueue queue;
  const auto client = std::make_shared<CountingHandler>();
  Async::ActionHandler* handler = client.get();
  CountAllocations(state, [&] {
    queue.Post([handler] { handler->Completed(Common::Success); });
    queue.Drain();
  });
  for (auto _ : state) queue.Post([handler] { handler->Completed(Common::Success); });
  queue.Drain();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueueHandOffBaseline)->UseRealTime()->Apply(Bench::Stable);

// One pool shared by the threads of the throughput benchmark; made before
// the benchmarks run and shut down after.
Async::JobPool* sharedPool = nullptr;

void BM_PoolThroughput(benchmark::State& state) {
  InlineAction action;
  // One client per thread, as callers have their own.
  const auto client = std::make_shared<CountingHandler>();
  for (auto _ : state) benchmark::DoNotOptimize(sharedPool->Perform(action, client));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PoolThroughput)
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8)
    ->UseRealTime()
    ->Apply(Bench::Stable);

}  // namespace

int main(int argc, char** argv) {
  Bench::SetAllocationCounting(false);
  sharedPool = new Async::JobPool(kPoolTag, "SharedBenchmarkPool");
  const int status = Bench::RunStableBenchmarks(argc, argv);
  sharedPool->SoftShutdown();
  delete sharedPool;
  return status;
}
