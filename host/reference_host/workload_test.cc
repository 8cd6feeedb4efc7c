#include "host/reference_host/workload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

using ReferenceHost::WorkloadOptions;

std::string Parse(std::vector<const char*> arguments, WorkloadOptions& options) {
  arguments.insert(arguments.begin(), "counter_service_host");
  return ReferenceHost::ParseWorkloadOptions(static_cast<int>(arguments.size()), arguments.data(), options);
}

TEST(WorkloadOptionsTest, OptionsOverTheDefaults) {
  WorkloadOptions options;
  ASSERT_EQ(Parse({"--names=a,b.c,^d", "--deltas=-3,0,1000000000000", "--set-names=", "--threads=8",
                   "--calls=7", "--workers=0", "--set-value=18446744073709551615", "--set-every=0",
                   "--library=/x"},
                  options),
            "");
  EXPECT_EQ(options.names, (std::vector<std::string>{"a", "b.c", "^d"}));
  EXPECT_EQ(options.deltas, (std::vector<int64_t>{-3, 0, 1000000000000}));
  EXPECT_TRUE(options.setNames.empty());
  EXPECT_EQ(options.threads, 8u);
  EXPECT_EQ(options.calls, 7u);
  EXPECT_EQ(options.registryWorkers, 0u);
  EXPECT_EQ(options.setValue, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(options.setEvery, 0u);
  EXPECT_EQ(options.libraryFolder, "/x");
  EXPECT_FALSE(options.help);

  WorkloadOptions defaults;
  EXPECT_EQ(Parse({}, defaults), "");
  EXPECT_EQ(Parse({"--help"}, defaults), "");
  EXPECT_TRUE(defaults.help);
}

TEST(WorkloadOptionsTest, MalformedArgumentsAreRefusedWithAReason) {
  const std::vector<std::vector<const char*>> cases = {
      {"threads=2"},
      {"--threads"},
      {"--threads=0"},
      {"--threads=257"},
      {"--threads=2x"},
      {"--threads=-1"},
      {"--calls="},
      {"--deltas="},
      {"--deltas=1,,2"},
      {"--deltas=9223372036854775808"},
      {"--names=a,,b"},
      {"--names=a", "--set-names=a"},
      {"--set-value=-1"},
      {"--unknown=1"},
      {"--deltas=9223372036854775807", "--calls=4", "--threads=1", "--set-every=0"},
  };
  for (const std::vector<const char*>& arguments : cases) {
    SCOPED_TRACE(arguments.front());
    WorkloadOptions options;
    EXPECT_NE(Parse(arguments, options), "");
  }
}

// A counter service that records the calls, so that they can be applied
// afterwards in any order, as the registry's workers may apply them.
class RecordingService final : public Statistics::CounterService {
 public:
  void IncrementCounters(const Statistics::CounterIdentifiers& names, int64_t delta) override {
    if (delta == 0) return;  // as the service: no write
    Record([names, delta](std::map<std::string, uint64_t>& counters) {
      for (const std::string& name : names) {
        uint64_t& value = counters[name];
        if (delta > 0) {
          const uint64_t amount = static_cast<uint64_t>(delta);
          value = amount > std::numeric_limits<uint64_t>::max() - value ? std::numeric_limits<uint64_t>::max()
                                                                         : value + amount;
        } else {
          const uint64_t amount = 0 - static_cast<uint64_t>(delta);
          value = amount > value ? 0 : value - amount;
        }
      }
    });
  }
  void SetCounters(const Statistics::CounterIdentifiers& names, uint64_t value) override {
    Record([names, value](std::map<std::string, uint64_t>& counters) {
      for (const std::string& name : names) counters[name] = value;
    });
  }

  // Applies the recorded writes in a random order and forgets them.
  void ApplyShuffled(std::map<std::string, uint64_t>& counters, uint32_t seed) {
    std::shuffle(writes_.begin(), writes_.end(), std::mt19937(seed));
    for (const auto& write : writes_) write(counters);
    writes_.clear();
  }

 private:
  using Write = std::function<void(std::map<std::string, uint64_t>&)>;
  void Record(Write write) {
    std::lock_guard<std::mutex> lock(mutex_);
    writes_.push_back(std::move(write));
  }

  std::mutex mutex_;
  std::vector<Write> writes_;
};

TEST(WorkloadPlanTest, ExpectedCountersHoldInEveryOrderOfTheWrites) {
  struct Case {
    const char* name;
    std::vector<const char*> arguments;
  };
  const Case cases[] = {
      {"defaults, fewer calls", {"--calls=300"}},
      {"decrements only", {"--deltas=-1,-7", "--calls=50", "--threads=3"}},
      {"no sets", {"--set-every=0", "--calls=40"}},
      {"sets only", {"--set-every=1", "--calls=20"}},
      {"no calls", {"--calls=0"}},
      {"large deltas", {"--deltas=4611686018427387903,-4611686018427387903", "--calls=2", "--threads=2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkloadOptions options;
    ASSERT_EQ(Parse(c.arguments, options), "");
    const ReferenceHost::WorkloadPlan plan(options);
    RecordingService service;
    std::map<std::string, uint64_t> counters;
    plan.Prepare(service);
    service.ApplyShuffled(counters, 1);

    const ReferenceHost::WorkloadReport report = plan.Run(service);
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      std::map<std::string, uint64_t> copy = counters;
      RecordingService again;
      plan.Run(again);
      again.ApplyShuffled(copy, seed);
      EXPECT_EQ(copy, plan.Expected()) << "seed " << seed;
    }
    EXPECT_EQ(report.calls, uint64_t{options.threads} * options.calls);
  }
}

}  // namespace
