// The counter service through the .so under a registry that completes no
// update until the test releases it: callers far outpace the registry. At
// most the bound of writes is ever in flight, the calls beyond it are
// merged, the add-on's live heap blocks stay bounded by the bound and the
// number of counters whatever the number of calls, and once the registry
// lets go and the component stops, every counter holds what the calls, one
// by one, give.
//
// The program's heap functions count live blocks (failing_allocator), so it
// runs on its own. The bound is set through the environment variable the
// component reads at Start.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/counter_service_test_support.h"
#include "tests/integration/strict_registry_test_support.h"
#include "tests/support/failing_allocator_test_support.h"

namespace {

using namespace std::chrono_literals;
using Counters = std::map<std::string, uint64_t>;

// The variable a host sets the bound with, and the bound this test sets.
constexpr char kBoundVariable[] = "VELDRIM_COUNTER_WRITES_IN_FLIGHT";
constexpr uint64_t kBound = 500;
constexpr int kNames = 100;
constexpr uint64_t kOneThreadCalls = 1000000;
constexpr int kOtherThreads = 4;
constexpr uint64_t kOtherCalls = 250000;
// The counters of the one thread start from (and are set to) values far
// from 0 and the top, and no run of its deltas comes near either.
constexpr uint64_t kBase = uint64_t{1} << 40;

class CounterServiceBoundTest : public Testing::CounterServiceTest {
 protected:
  void SetUp() override {
    CounterServiceTest::SetUp();
    setenv(kBoundVariable, std::to_string(kBound).c_str(), 1);
    holding_ = std::make_unique<Testing::HoldingRegistry>(services_->Objects());
    services_->Directory().Offer(273, holding_.get());
  }
  void TearDown() override {
    CounterServiceTest::TearDown();
    holding_.reset();
    unsetenv(kBoundVariable);
  }

  std::unique_ptr<Testing::HoldingRegistry> holding_;
};

// Call i of the one thread: every 16th sets two counters, the others add a
// small delta of either sign to two counters.
struct OneThreadCall {
  Statistics::CounterIdentifiers names;
  bool isSet;
  uint64_t value;
  int64_t delta;
};

OneThreadCall Call(const std::vector<std::string>& names, uint64_t i) {
  constexpr int64_t kDeltas[] = {-2, -1, 3, 1, 2};
  const std::string& first = names[i % kNames];
  const std::string& second = names[(i * 7 + 3) % kNames];
  if (i % 16 == 0) return {{first, second}, true, kBase + i, 0};
  return {{first, second}, false, 0, kDeltas[i % 5]};
}

TEST_F(CounterServiceBoundTest, CallsBeyondTheBoundMergeAndLandExactlyInBoundedMemory) {
  const Testing::Watchdog watchdog(600s, "two million calls under a holding registry");
  std::vector<std::string> names;
  for (int n = 0; n < kNames; ++n) names.push_back("one." + std::to_string(n));
  component_->Start(&services_->Directory());
  service_->SetCounters(Statistics::CounterIdentifiers(names.begin(), names.end()), kBase);

  // The model: the one thread's calls in call order, the others' sums.
  Counters expected;
  for (const std::string& name : names) expected[name] = kBase;
  for (uint64_t i = 0; i < kOneThreadCalls; ++i) {
    const OneThreadCall call = Call(names, i);
    for (const std::string& name : call.names) {
      // No delta meets 0 or the top: each adds as it is.
      expected[name] = call.isSet ? call.value : expected[name] + static_cast<uint64_t>(call.delta);
    }
  }
  for (int t = 0; t < kOtherThreads; ++t) {
    for (int n = 0; n < 4; ++n)
      expected["other." + std::to_string(t) + "." + std::to_string(n)] = kOtherCalls / 4 * 3;
  }

  // Live blocks once the bound is met and every counter has been seen,
  // then after all calls: what the calls in between keep must not grow
  // with their number.
  std::atomic<int64_t> liveEarly{0};
  std::atomic<bool> early{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (uint64_t i = 0; i < kOneThreadCalls; ++i) {
      const OneThreadCall call = Call(names, i);
      if (call.isSet) {
        service_->SetCounters(call.names, call.value);
      } else {
        service_->IncrementCounters(call.names, call.delta);
      }
      if (i == kOneThreadCalls / 4) {
        liveEarly = Testing::LiveAllocations();
        early = true;
      }
    }
  });
  for (int t = 0; t < kOtherThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<Statistics::CounterIdentifiers> own;
      for (int n = 0; n < 4; ++n)
        own.push_back({"other." + std::to_string(t) + "." + std::to_string(n)});
      while (!early.load()) std::this_thread::yield();
      for (uint64_t i = 0; i < kOtherCalls; ++i) service_->IncrementCounters(own[i % 4], 3);
    });
  }
  for (std::thread& thread : threads) thread.join();
  const int64_t liveLate = Testing::LiveAllocations();

  EXPECT_EQ(holding_->Peak(), kBound) << "at most the bound in flight, and the bound is met";
  // Each merged counter takes a few blocks; the calls since the early look
  // number more than a million.
  EXPECT_LT(liveLate - liveEarly.load(), 64 * (kNames + kOtherThreads * 4))
      << "live blocks grew with the number of calls";

  holding_->Release();
  component_->Stop();
  services_->Writes().Drain();
  EXPECT_LE(holding_->Peak(), kBound);
  EXPECT_EQ(Stored(), expected);
  EXPECT_TRUE(Testing::ErrorRecords(ReferenceHost::Host::TakeTraceRecords()).empty());
}

}  // namespace
