// Seeded, time-bounded races of the job framework under real threads: jobs
// completed by other threads while cancels and a soft shutdown race them,
// and the pool destroyed as soon as SoftShutdown returns. Meant to run under
// ThreadSanitizer and AddressSanitizer as well as plainly.
//
// CSA_STRESS_SEED sets the first seed (the default is fixed, so a failure
// repeats); CSA_STRESS_MILLISECONDS the time each test may take (default
// 1500). Every round prints nothing unless it fails, then its seed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "common/async/async_test_support.h"
#include "common/async/error.h"
#include "common/async/job_control.h"
#include "common/async/job_pool.h"
#include "common/async/synchronization_storage.h"

namespace {

using Clock = std::chrono::steady_clock;
using Async::Testing::kTestTag;

uint64_t FirstSeed() {
  const char* text = std::getenv("CSA_STRESS_SEED");
  return text == nullptr ? 20240611 : std::strtoull(text, nullptr, 10);
}

Clock::duration Budget() {
  const char* text = std::getenv("CSA_STRESS_MILLISECONDS");
  return std::chrono::milliseconds(text == nullptr ? 1500 : std::strtol(text, nullptr, 10));
}

// Spins for a short random while, to shuffle the interleavings.
void Jitter(std::mt19937_64& random) {
  const uint64_t spins = random() % 200;
  for (uint64_t i = 0; i < spins; ++i) asm volatile("" ::: "memory");
  if (random() % 16 == 0) std::this_thread::yield();
}

// Worker threads that run queued completions, standing for the host threads
// that finish jobs.
class Completers {
 public:
  Completers(int threads, uint64_t seed) {
    for (int i = 0; i < threads; ++i) {
      workers_.emplace_back([this, seed, i] { Work(seed + static_cast<uint64_t>(i)); });
    }
  }
  ~Completers() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }
  void Post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
  }

 private:
  void Work(uint64_t seed) {
    std::mt19937_64 random(seed);
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      Jitter(random);
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;  // guarded by mutex_
  bool stopping_ = false;                    // guarded by mutex_
  std::vector<std::thread> workers_;
};

// Completions held back until the gate opens: the soft shutdown opens it
// when it is about to block (through the thread's synchronization callback),
// so that the last completions run while it waits.
class Gate : public Async::SynchronizationCallback {
 public:
  explicit Gate(Completers& completers) : completers_(completers) {}
  void Hold(std::function<void()> task) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (open_) {
      completers_.Post(std::move(task));
      return;
    }
    held_.push_back(std::move(task));
  }
  void Open() {
    std::lock_guard<std::mutex> guard(mutex_);
    open_ = true;
    for (std::function<void()>& task : held_) completers_.Post(std::move(task));
    held_.clear();
  }
  bool OnWait(uint32_t) override {
    Open();
    return true;
  }

 private:
  Completers& completers_;
  std::mutex mutex_;
  std::vector<std::function<void()>> held_;  // guarded by mutex_
  bool open_ = false;                        // guarded by mutex_
};

// Installs `gate` as the calling thread's synchronization callback for the
// scope.
class GateInstalled {
 public:
  explicit GateInstalled(Gate& gate) {
    Async::TlsSynchronizationCallbackStorage::Instance().Install(&gate);
  }
  ~GateInstalled() { Async::TlsSynchronizationCallbackStorage::Instance().Uninstall(); }
  GateInstalled(const GateInstalled&) = delete;
  GateInstalled& operator=(const GateInstalled&) = delete;
};

// The work behind one job: completes exactly once, either normally (posted to
// the completers) or with a cancellation when cancelled first.
class RacingJob : public Async::BaseJob {
 public:
  RacingJob(Async::ActionHandler& handler, Completers& completers)
      : handler_(handler), completers_(completers) {}

  void Cancel() override {
    // Half of the cancels complete at once on the cancelling thread, the
    // others later on a completer.
    if (cancelsSeen_.fetch_add(1, std::memory_order_relaxed) % 2 == 0) {
      Complete(Common::Error(Async::kJobCancelled, kTestTag));
      return;
    }
    completers_.Post(
        [self = Self()] { self->Complete(Common::Error(Async::kJobCancelled, kTestTag)); });
  }

  void Complete(const Common::Error& result) {
    if (done_.exchange(true, std::memory_order_acq_rel)) return;
    handler_.Completed(result);
  }

  std::shared_ptr<RacingJob> Self() { return std::static_pointer_cast<RacingJob>(self_.lock()); }
  void SetSelf(const std::shared_ptr<RacingJob>& self) { self_ = self; }

 private:
  Async::ActionHandler& handler_;
  Completers& completers_;
  std::weak_ptr<Async::Job> self_;
  std::atomic<bool> done_{false};
  std::atomic<int> cancelsSeen_{0};
};

// Performs in one of several ways, chosen by the starter's random stream.
class RacingAction : public Async::Action {
 public:
  RacingAction(Completers& completers, Gate* gate, uint64_t choice)
      : completers_(completers), gate_(gate), choice_(choice) {}

  std::shared_ptr<Async::Job> Perform(Async::ActionHandler& handler) override {
    switch (choice_ % 5) {
      case 0:  // completes inline
        handler.Completed(Common::Error());
        return nullptr;
      case 1:  // fails inline
        handler.Completed(Common::Error(0x12340001, kTestTag));
        return nullptr;
      default: {  // completes on another thread, maybe before Perform returns,
                  // or (held) not before the soft shutdown waits
        auto job = std::make_shared<RacingJob>(handler, completers_);
        job->SetSelf(job);
        const Common::Error result =
            choice_ % 5 == 2 ? Common::Error() : Common::Error(0x12340002, kTestTag);
        std::function<void()> complete = [job, result] { job->Complete(result); };
        if (choice_ % 5 == 4 && gate_ != nullptr) {
          gate_->Hold(std::move(complete));
        } else {
          completers_.Post(std::move(complete));
        }
        return job;
      }
    }
  }

 private:
  Completers& completers_;
  Gate* gate_;
  uint64_t choice_;
};

// A client handler that counts its calls and notes whether it was called
// after the round's soft shutdown had returned.
class Client : public Async::ActionHandler {
 public:
  explicit Client(const std::atomic<bool>& shutdownReturned)
      : shutdownReturned_(shutdownReturned) {}
  void Completed(const Common::Error& result) override {
    refused_.store(Async::ChainHasCode(result, Async::kJobRefused), std::memory_order_relaxed);
    late_.store(shutdownReturned_.load(std::memory_order_acquire), std::memory_order_relaxed);
    calls_.fetch_add(1, std::memory_order_acq_rel);
  }
  int Calls() const { return calls_.load(std::memory_order_acquire); }
  bool Refused() const { return refused_.load(std::memory_order_relaxed); }
  bool Late() const { return late_.load(std::memory_order_relaxed); }

 private:
  const std::atomic<bool>& shutdownReturned_;
  std::atomic<int> calls_{0};
  std::atomic<bool> refused_{false};
  std::atomic<bool> late_{false};
};

struct Started {
  std::shared_ptr<Client> client;
  std::shared_ptr<Async::Job> job;
  uint64_t returnedAt;  // the logical time at which Perform returned
};

const Common::LineTag kPoolTag = Common::MakeLineTag(Async::Testing::kTestFile, "StressPool", 30);

// One round: starters, a canceller and completers race a soft shutdown. With
// `startersFinishFirst`, every job is started before the shutdown and the
// pool is destroyed the moment SoftShutdown returns, while the completers may
// still be returning from the last completions; otherwise the starters keep
// starting jobs across the shutdown.
void RunPoolRound(uint64_t seed, bool startersFinishFirst) {
  SCOPED_TRACE("seed " + std::to_string(seed) +
               (startersFinishFirst ? ", starters first" : ", starters racing"));
  std::mt19937_64 random(seed);
  Completers completers(3, seed * 7);
  Gate gate(completers);
  GateInstalled installed(gate);
  auto* pool = new Async::JobPool(kPoolTag, "StressPool");

  std::atomic<uint64_t> clock{0};
  std::atomic<bool> shutdownReturned{false};
  std::mutex startedMutex;
  std::vector<Started> started;  // guarded by startedMutex
  std::atomic<bool> stopCancelling{false};

  auto starter = [&](uint64_t starterSeed) {
    std::mt19937_64 own(starterSeed);
    for (int i = 0; i < 200; ++i) {
      if (!startersFinishFirst && shutdownReturned.load(std::memory_order_acquire) && i % 50 != 0)
        break;
      auto client = std::make_shared<Client>(shutdownReturned);
      RacingAction action(completers, &gate, own());
      std::shared_ptr<Async::Job> job = pool->Perform(action, client);
      const uint64_t returnedAt = clock.fetch_add(1, std::memory_order_acq_rel);
      {
        std::lock_guard<std::mutex> guard(startedMutex);
        started.push_back({client, job, returnedAt});
      }
      Jitter(own);
    }
  };
  auto canceller = [&](uint64_t cancellerSeed) {
    std::mt19937_64 own(cancellerSeed);
    while (!stopCancelling.load(std::memory_order_acquire)) {
      std::shared_ptr<Async::Job> job;
      {
        std::lock_guard<std::mutex> guard(startedMutex);
        if (!started.empty()) job = started[own() % started.size()].job;
      }
      if (job != nullptr) job->Cancel();
      Jitter(own);
    }
  };

  std::vector<std::thread> starters;
  for (int i = 0; i < 3; ++i) starters.emplace_back(starter, random());
  std::thread cancelThread(canceller, random());
  if (startersFinishFirst) {
    for (std::thread& thread : starters) thread.join();
  } else {
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
  }

  const uint64_t shutdownCalledAt = clock.fetch_add(1, std::memory_order_acq_rel);
  pool->SoftShutdown();
  shutdownReturned.store(true, std::memory_order_release);
  if (startersFinishFirst) {
    // Destroyed at once: completers may still be returning from the last
    // completions. Nothing of theirs may touch the pool any more.
    delete pool;
    pool = nullptr;
  } else {
    for (std::thread& thread : starters) thread.join();
    delete pool;
  }
  stopCancelling.store(true, std::memory_order_release);
  cancelThread.join();

  // Once the starters are done, each client heard exactly once; those whose
  // Perform returned before the shutdown began were accepted and heard
  // before SoftShutdown returned.
  for (const Started& job : started) {
    EXPECT_EQ(job.client->Calls(), 1);
    if (job.returnedAt < shutdownCalledAt) {
      EXPECT_FALSE(job.client->Refused()) << "a job started before the shutdown was refused";
      EXPECT_FALSE(job.client->Late()) << "SoftShutdown returned before a job reported";
    }
  }
}

TEST(AsyncStressTest, JobsCompletedByOtherThreadsRaceCancelsAndASoftShutdown) {
  const Clock::time_point deadline = Clock::now() + Budget();
  uint64_t seed = FirstSeed();
  int rounds = 0;
  do {
    RunPoolRound(seed++, rounds % 2 == 0);
    ++rounds;
  } while ((Clock::now() < deadline || rounds < 4) && !HasFailure());
}

// One control run again and again while its job completes on another thread
// and cancels arrive from a third; every run finishes exactly once.
TEST(AsyncStressTest, OneControlRunRepeatedlyUnderRacingCompletionsAndCancels) {
  const Clock::time_point deadline = Clock::now() + Budget();
  const uint64_t seed = FirstSeed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);
  Completers completers(2, seed * 13);
  Async::JobControl control;
  const std::atomic<bool> never{false};
  Client finishing(never);
  std::atomic<bool> stop{false};
  std::thread canceller([&] {
    std::mt19937_64 own(seed + 1);
    while (!stop.load(std::memory_order_acquire)) {
      control.Cancel();
      for (int i = 0; i < 4; ++i) Jitter(own);
    }
  });

  int runs = 0;
  do {
    RacingAction action(completers, nullptr, 2 + random() % 2);  // completes on a completer
    control.Run(action, &finishing, nullptr);
    ++runs;
    // The next run may start once this one has finished.
    while (finishing.Calls() < runs) std::this_thread::yield();
  } while ((Clock::now() < deadline || runs < 100) && !HasFailure());
  stop.store(true, std::memory_order_release);
  canceller.join();

  EXPECT_EQ(finishing.Calls(), runs);
  const Async::JobControl::State state = control.GetState();
  EXPECT_TRUE(state == Async::JobControl::STATE_BEGIN ||
              state == Async::JobControl::STATE_CANCEL_SCHEDULED_WAIT_ALL)
      << state;
}

}  // namespace
