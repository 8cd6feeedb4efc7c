// The counter service under concurrent calls: eight threads increment and
// set while the registry completes the writes on its own worker threads.
// After Stop the stored counters are exactly what was sent, and Stop
// returned only after the last write had completed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/counter_service_test_support.h"

namespace {

using Integration::CounterServiceTest;

class CounterServiceConcurrencyTest : public CounterServiceTest {
 protected:
  unsigned Workers() const override { return 3; }
};

TEST_F(CounterServiceConcurrencyTest, EightThreadsLoseNothingAndStopWaitsForEveryWrite) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 400;
  StartAndSettle();
  service_->SetCounters({"shared", "odd"}, 1000000);
  services_->Writes().Drain();

  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      const std::string own = "thread." + std::to_string(t);
      for (int i = 0; i < kCalls; ++i) {
        service_->IncrementCounters({"shared", own}, 2);
        service_->IncrementCounters({"odd"}, i % 2 == 0 ? 3 : -1);
        if (i % 50 == 0) service_->SetCounters({"set." + std::to_string(t)}, 7);
      }
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();
  component_->Stop();

  EXPECT_EQ(services_->Writes().CompletionsBegun(), services_->Writes().Submitted())
      << "Stop returned before the last write had completed";
  services_->Writes().Drain();
  std::map<std::string, uint64_t> expected{{"shared", 1000000 + kThreads * kCalls * 2},
                                           {"odd", 1000000 + kThreads * (kCalls / 2) * 2}};
  for (int t = 0; t < kThreads; ++t) {
    expected["thread." + std::to_string(t)] = kCalls * 2;
    expected["set." + std::to_string(t)] = 7;
  }
  EXPECT_EQ(Stored(), expected);
  EXPECT_TRUE(Integration::ErrorRecords(ReferenceHost::Host::TakeTraceRecords()).empty());
}

}  // namespace
