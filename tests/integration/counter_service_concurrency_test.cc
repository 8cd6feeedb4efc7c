// The counter service under concurrent calls: eight threads increment and
// set while the registry completes the writes on its own worker threads.
// After Stop the stored counters are exactly what was sent, and Stop
// returned only after the last write had completed. Calls racing a
// replacing Start, a Stop or the component's deletion (FreePlugin) land in
// the old or the new host object, or are traced as not started: the sums
// are exact either way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/por/forwarding_factory_test_support.h"
#include "host/por/host_unit_factory.h"
#include "host/por/por_control.h"
#include "tests/integration/counter_service_test_support.h"
#include "tests/integration/strict_registry_test_support.h"

namespace {

using namespace std::chrono_literals;
using Testing::CounterServiceTest;
using Testing::GateFactory;

// The number of error records among `records` with `code` first, and the
// number of others.
std::pair<size_t, size_t> CountErrors(const std::vector<LoggingControl::Record>& records,
                                      uint32_t code) {
  size_t with = 0;
  size_t others = 0;
  for (const LoggingControl::Record& error : Testing::ErrorRecords(records)) {
    (error.chain.at(0).code == code ? with : others) += 1;
  }
  return {with, others};
}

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
  EXPECT_TRUE(Testing::ErrorRecords(ReferenceHost::Host::TakeTraceRecords()).empty());
}

}  // namespace

namespace {

// Callers that increment "c" (and a counter of their own) `limit` times
// each or until told to stop, counting their calls.
class Callers {
 public:
  Callers(Statistics::CounterService& service, int threads, int limit) {
    for (int t = 0; t < threads; ++t) {
      threads_.emplace_back([this, &service, t, limit] {
        const Statistics::CounterIdentifiers names{"c", "own." + std::to_string(t)};
        for (int i = 0; i < limit && !stop_.load(); ++i) {
          service.IncrementCounters(names, 1);
          calls_.fetch_add(1);
        }
      });
    }
  }
  ~Callers() { Join(); }

  void WaitForCalls(uint64_t calls) const {
    while (calls_.load() < calls) std::this_thread::yield();
  }
  uint64_t Calls() const { return calls_.load(); }
  // Stops the callers; returns the number of calls made.
  uint64_t Join() {
    stop_ = true;
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
    return calls_.load();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> calls_{0};
  std::vector<std::thread> threads_;
};

TEST_F(CounterServiceConcurrencyTest, StartReplacingTheHostObjectUnderCallsLosesNone) {
  StartAndSettle();
  constexpr int kThreads = 4;
  constexpr int kCalls = 1000;
  Callers callers(*service_, kThreads, kCalls);
  for (int i = 0; i < 10; ++i) {
    callers.WaitForCalls(kThreads * kCalls / 12 * (i + 1));
    component_->Start(&services_->Directory());
  }
  const uint64_t calls = callers.Join();
  component_->Stop();
  services_->Writes().Drain();

  EXPECT_EQ(Stored().at("c"), calls);
  EXPECT_TRUE(Testing::ErrorRecords(ReferenceHost::Host::TakeTraceRecords()).empty());
}

TEST_F(CounterServiceConcurrencyTest, CallsRacingStopLandOrAreTracedAsNotStarted) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    services_->Objects().Clear();
    StartAndSettle();
    ReferenceHost::Host::TakeTraceRecords();
    Callers callers(*service_, 4, 1000);
    callers.WaitForCalls(200);
    component_->Stop();
    const uint64_t calls = callers.Join();
    services_->Writes().Drain();

    const auto [notStarted, others] =
        CountErrors(ReferenceHost::Host::TakeTraceRecords(), 0x024F0004);
    EXPECT_EQ(others, 0u);
    EXPECT_EQ(Stored().at("c") + notStarted, calls);
  }
}

// Calls that have read the host object and are building their patches
// while Start replaces it, Stop removes it or FreePlugin deletes the
// component: the replacing side waits for them, and their writes land.
TEST_F(CounterServiceConcurrencyTest, ReplacingTheHostObjectWaitsForTheCallsInIt) {
  constexpr int kInside = 4;
  struct Case {
    const char* name;
    std::function<void()> replace;
  };
  const Case cases[] = {
      {"Start", [&] { component_->Start(&services_->Directory()); }},
      {"Stop", [&] { component_->Stop(); }},
      {"FreePlugin", [&] { EXPECT_TRUE(host_->FreePlugin(*plugin_, 1).IsSuccess()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    GateFactory gate;
    PorControl::SetUnitFactory(&gate);
    StartAndSettle();
    gate.Arm();
    std::vector<std::thread> callers;
    for (int t = 0; t < kInside; ++t)
      callers.emplace_back([&] { service_->IncrementCounters({"c"}, 1); });
    gate.WaitForHeld(kInside);

    std::atomic<bool> replaced{false};
    std::thread replacing([&] {
      c.replace();
      replaced = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(replaced.load()) << "the host object went while calls were running in it";
    gate.Release();
    for (std::thread& caller : callers) caller.join();
    replacing.join();
    if (std::string(c.name) == "FreePlugin") component_ = nullptr;
    if (component_ != nullptr) component_->Stop();
    services_->Writes().Drain();
    PorControl::SetUnitFactory(nullptr);

    EXPECT_EQ(Stored().at("c"), uint64_t{kInside});
    EXPECT_TRUE(Testing::ErrorRecords(ReferenceHost::Host::TakeTraceRecords()).empty());
  }
}

}  // namespace
