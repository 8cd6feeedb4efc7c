#include "host/reference_host/workload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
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
  return ReferenceHost::ParseWorkloadOptions(static_cast<int>(arguments.size()), arguments.data(),
                                             options);
}

TEST(WorkloadOptionsTest, OptionsOverTheDefaults) {
  WorkloadOptions options;
  ASSERT_EQ(Parse({"--names=a,b.c,^d", "--deltas=-3,0,1000000000000", "--set-names=e",
                   "--threads=8", "--calls=7", "--workers=0", "--set-value=18446744073709551615",
                   "--set-every=0", "--library=/x", "--write-delay=250"},
                  options),
            "");
  EXPECT_EQ(options.names, (std::vector<std::string>{"a", "b.c", "^d"}));
  EXPECT_EQ(options.deltas, (std::vector<int64_t>{-3, 0, 1000000000000}));
  EXPECT_EQ(options.setNames, (std::vector<std::string>{"e"}));
  EXPECT_EQ(options.threads, 8u);
  EXPECT_EQ(options.calls, 7u);
  EXPECT_EQ(options.registryWorkers, 0u);
  EXPECT_EQ(options.setValue, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(options.setEvery, 0u);
  EXPECT_EQ(options.libraryFolder, "/x");
  EXPECT_EQ(options.writeDelayMicroseconds, 250u);
  EXPECT_FALSE(options.help);

  WorkloadOptions defaults;
  EXPECT_EQ(Parse({}, defaults), "");
  EXPECT_EQ(Parse({"--help"}, defaults), "");
  EXPECT_TRUE(defaults.help);
}

TEST(WorkloadOptionsTest, MalformedArgumentsAreRefusedWithAReason) {
  struct Case {
    std::vector<const char*> arguments;
    std::string error;
  };
  const Case cases[] = {
      {{"threads=2"}, "unexpected argument \"threads=2\" (see --help)"},
      {{"--threads"}, "--threads: the value is missing (--threads=...)"},
      {{"--names-file"}, "--names-file: the value is missing (--names-file=...)"},
      {{"--calls="}, "--calls: the value is missing (--calls=n)"},
      {{"--store="}, "--store: the value is missing (--store=FILE)"},
      {{"--metrics="}, "--metrics: the value is missing (--metrics=FILE)"},
      {{"--threads=0"}, "--threads: expected a number from 1 to 256, not \"0\""},
      {{"--threads=257"}, "--threads: expected a number from 1 to 256, not \"257\""},
      {{"--threads=2x"}, "--threads: expected a number from 1 to 256, not \"2x\""},
      {{"--threads=-1"}, "--threads: expected a number from 1 to 256, not \"-1\""},
      // Every list refuses an empty value alike (no sets: --set-every=0).
      {{"--deltas="}, "--deltas: the value is missing (--deltas=d,...)"},
      {{"--names="}, "--names: the value is missing (--names=a,b,...)"},
      {{"--set-names="}, "--set-names: the value is missing (--set-names=a,...)"},
      {{"--deltas=1,,2"}, "--deltas: \"\" is not a 64-bit integer"},
      {{"--deltas=9223372036854775808"},
       "--deltas: \"9223372036854775808\" is not a 64-bit integer"},
      {{"--names=a,,b"}, "--names: a counter name must not be empty"},
      {{"--names=a", "--set-names=a"}, "\"a\" cannot be both incremented and set"},
      {{"--set-value=-1"},
       "--set-value: expected a number from 0 to 18446744073709551615, not \"-1\""},
      {{"--unknown=1"}, "unknown option \"--unknown\" (see --help)"},
      {{"--unknown"}, "unknown option \"--unknown\" (see --help)"},
      {{"--tree=yes"}, "--tree takes no value"},
      {{"--help=1"}, "--help takes no value"},
      {{"--names-file=/nonexistent/names"},
       "--names-file: cannot read \"/nonexistent/names\": No such file or directory"},
      {{"--deltas=9223372036854775807", "--calls=4", "--threads=1", "--set-every=0"},
       "the sums of the deltas do not fit 64 bits"},
      {{"--deltas=9223372036854775807", "--calls=100000000", "--threads=256"},
       "the sums of the deltas do not fit 64 bits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    WorkloadOptions options;
    EXPECT_EQ(Parse(c.arguments, options), c.error);
  }
}

TEST(WorkloadOptionsTest, TheLargestWorkloadParsesAndAFlagNeedsNoValue) {
  WorkloadOptions options;
  EXPECT_EQ(Parse({"--threads=256", "--calls=100000000", "--tree", "--version", "--help"}, options),
            "");
  EXPECT_TRUE(options.tree);
  EXPECT_TRUE(options.version);
  EXPECT_TRUE(options.help);
}

TEST(WorkloadOptionsTest, TheNamesFileGivesOneNamePerLine) {
  const std::string path = ::testing::TempDir() + "workload_names_test.txt";
  {
    std::ofstream file(path, std::ios::binary);
    file << "a,b\r\n\nline\x01"
            "feed\n\xFF\n  spaced  \nlast";
  }
  WorkloadOptions options;
  ASSERT_EQ(Parse({"--names=x", ("--names-file=" + path).c_str()}, options), "");
  EXPECT_EQ(options.names, (std::vector<std::string>{"a,b",
                                                     "line\x01"
                                                     "feed",
                                                     "\xFF", "  spaced  ", "last"}));
  std::remove(path.c_str());
}

// Every call of every thread, counted one by one.
std::vector<uint64_t> CountUsesOneByOne(const WorkloadOptions& options) {
  std::vector<uint64_t> uses(options.deltas.size());
  for (uint64_t t = 0; t < options.threads; ++t) {
    for (uint64_t i = 0; i < options.calls; ++i) {
      if (options.setEvery != 0 && (i + 1) % options.setEvery == 0) continue;
      ++uses[(t + i) % options.deltas.size()];
    }
  }
  return uses;
}

TEST(WorkloadOptionsTest, DeltaUsesAreCountedWithoutWalkingTheCalls) {
  const std::vector<std::vector<const char*>> cases = {
      {},
      {"--calls=0"},
      {"--calls=1"},
      {"--set-every=1", "--calls=9"},
      {"--set-every=0", "--calls=17", "--threads=5"},
      {"--deltas=1,2,3,4,5,6", "--set-every=4", "--calls=1001", "--threads=7"},
      {"--deltas=1,2,3,4", "--set-every=6", "--calls=999", "--threads=3"},
      {"--deltas=1,2,3", "--set-every=1000", "--calls=999", "--threads=256"},
      {"--deltas=1", "--set-every=3", "--calls=10", "--threads=2"},
      {"--deltas=1,2,3,4,5,6,7", "--set-every=7", "--calls=77", "--threads=9"},
      {"--deltas=1,2,3,4,5", "--set-every=15", "--calls=4000", "--threads=11"},
  };
  for (const std::vector<const char*>& arguments : cases) {
    WorkloadOptions options;
    ASSERT_EQ(Parse(arguments, options), "");
    SCOPED_TRACE(std::to_string(options.deltas.size()) + " deltas, set every " +
                 std::to_string(options.setEvery) + ", " + std::to_string(options.calls) +
                 " calls, " + std::to_string(options.threads) + " threads");
    std::vector<uint64_t> uses;
    ASSERT_TRUE(ReferenceHost::CountDeltaUses(options, uses));
    EXPECT_EQ(uses, CountUsesOneByOne(options));
  }
}

// A counter service that records the calls, so that they can be applied
// afterwards in any order, as the registry's workers may apply them, by the
// registry's rules (a decrement stops at 0, an increment at the largest
// value).
class RecordingService final : public Statistics::CounterService {
 public:
  void IncrementCounters(const Statistics::CounterIdentifiers& names, int64_t delta) override {
    if (delta == 0) return;  // as the service: no write
    Record(delta > 0 ? 1 : -1, [names, delta](std::map<std::string, uint64_t>& counters) {
      for (const std::string& name : names) {
        uint64_t& value = counters[name];
        if (delta > 0) {
          const uint64_t amount = static_cast<uint64_t>(delta);
          value = amount > std::numeric_limits<uint64_t>::max() - value
                      ? std::numeric_limits<uint64_t>::max()
                      : value + amount;
        } else {
          const uint64_t amount = 0 - static_cast<uint64_t>(delta);
          value = amount > value ? 0 : value - amount;
        }
      }
    });
  }
  void SetCounters(const Statistics::CounterIdentifiers& names, uint64_t value) override {
    ++sets_;
    Record(0, [names, value](std::map<std::string, uint64_t>& counters) {
      for (const std::string& name : names) counters[name] = value;
    });
  }

  // Applies the recorded writes in a random order and forgets them.
  void ApplyShuffled(std::map<std::string, uint64_t>& counters, uint32_t seed) {
    std::shuffle(writes_.begin(), writes_.end(), std::mt19937(seed));
    ApplyInOrder(counters);
  }
  // Applies the increments first (or last), each kind in the calls' order.
  void ApplyIncrementsFirst(std::map<std::string, uint64_t>& counters, bool first) {
    std::stable_sort(writes_.begin(), writes_.end(), [first](const Write& a, const Write& b) {
      return first ? a.kind > b.kind : a.kind < b.kind;
    });
    ApplyInOrder(counters);
  }
  // Applies the recorded writes in the order they were recorded.
  void ApplyInOrder(std::map<std::string, uint64_t>& counters) {
    for (const Write& write : writes_) write.apply(counters);
    writes_.clear();
  }
  size_t Writes() const { return writes_.size(); }
  size_t Sets() const { return sets_; }

 private:
  struct Write {
    int kind;  // 1 increment, -1 decrement, 0 set
    std::function<void(std::map<std::string, uint64_t>&)> apply;
  };
  void Record(int kind, std::function<void(std::map<std::string, uint64_t>&)> apply) {
    std::lock_guard<std::mutex> lock(mutex_);
    writes_.push_back({kind, std::move(apply)});
  }

  std::mutex mutex_;
  std::vector<Write> writes_;
  std::atomic<size_t> sets_{0};
};

// The low and high ends of each expected range.
std::map<std::string, uint64_t> Ends(const ReferenceHost::WorkloadPlan& plan, bool high) {
  std::map<std::string, uint64_t> ends;
  for (const auto& [name, value] : plan.Expected()) ends[name] = high ? value.high : value.low;
  return ends;
}

TEST(WorkloadPlanTest, EveryOrderOfTheWritesEndsWithinTheExpectedRangeAndBothEndsAreReached) {
  struct Case {
    const char* name;
    std::vector<const char*> arguments;
    std::map<std::string, uint64_t> before;
  };
  const uint64_t largest = std::numeric_limits<uint64_t>::max();
  const Case cases[] = {
      {"defaults, fewer calls", {"--calls=300"}, {}},
      {"decrements only", {"--deltas=-1,-7", "--calls=50", "--threads=3"}, {}},
      {"decrements from stored values", {"--deltas=-1,-7", "--calls=50"}, {{"requests", 5000}}},
      {"no sets", {"--set-every=0", "--calls=40"}, {{"errors", 1}, {"other", 3}}},
      {"sets only", {"--set-every=1", "--calls=20"}, {}},
      {"no calls", {"--calls=0"}, {{"requests", 4}}},
      {"zero delta only", {"--deltas=0", "--calls=5"}, {}},
      {"the floor met", {"--deltas=-1000,2000", "--calls=10", "--threads=2"}, {{"requests", 9}}},
      {"the largest value met",
       {"--deltas=-5,7", "--calls=9", "--threads=2"},
       {{"requests", largest - 3}}},
      {"large deltas",
       {"--deltas=4611686018427387903,-4611686018427387903", "--calls=2", "--threads=2"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkloadOptions options;
    ASSERT_EQ(Parse(c.arguments, options), "");
    const ReferenceHost::WorkloadPlan plan(options, c.before);
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      std::map<std::string, uint64_t> counters = c.before;
      RecordingService service;
      const ReferenceHost::WorkloadReport report = plan.Run(service);
      EXPECT_EQ(report.calls, uint64_t{options.threads} * options.calls);
      service.ApplyShuffled(counters, seed);
      EXPECT_TRUE(plan.Matches(counters)) << "seed " << seed;
    }
    for (const bool incrementsFirst : {true, false}) {
      std::map<std::string, uint64_t> counters = c.before;
      RecordingService service;
      plan.Run(service);
      service.ApplyIncrementsFirst(counters, incrementsFirst);
      EXPECT_EQ(counters, Ends(plan, !incrementsFirst))
          << (incrementsFirst ? "increments first" : "decrements first");
    }
  }
}

TEST(WorkloadPlanTest, ASecondRunContinuesFromTheStoredCountersAndSendsOnlyItsCalls) {
  // The first run stores requests = 9; the second's decrements meet the
  // floor at 0. One thread whose writes complete inline: the calls' order is
  // the order the registry applies them in, and the plan is exact.
  WorkloadOptions first;
  ASSERT_EQ(Parse({"--deltas=1", "--threads=1", "--calls=10", "--workers=0"}, first), "");
  RecordingService service;
  std::map<std::string, uint64_t> counters{{"other", 9}};
  const ReferenceHost::WorkloadPlan firstPlan(first, counters);
  firstPlan.Run(service);
  service.ApplyInOrder(counters);
  ASSERT_TRUE(firstPlan.Matches(counters));
  EXPECT_EQ(counters.at("requests"), 9u);

  struct Case {
    const char* deltas;
    uint64_t requests;
  };
  // -1000 first: 9 -> 0 -> 2000 -> 1000 -> ... -> 4000. 2000 first: the 9
  // is never cut: 9 + 5 * 2000 - 4 * 1000.
  for (const Case& c : {Case{"--deltas=-1000,2000", 4000}, Case{"--deltas=2000,-1000", 6009}}) {
    SCOPED_TRACE(c.deltas);
    WorkloadOptions second;
    ASSERT_EQ(Parse({c.deltas, "--threads=1", "--calls=10", "--workers=0"}, second), "");
    const ReferenceHost::WorkloadPlan plan(second, counters);
    ASSERT_TRUE(plan.Expected().at("requests").Exact());
    EXPECT_EQ(plan.Expected().at("requests").low, c.requests);
    RecordingService again;
    plan.Run(again);
    EXPECT_EQ(again.Writes(), 10u) << "the calls and nothing else";
    EXPECT_EQ(again.Sets(), 1u) << "one set of queue.length, by call 10";
    std::map<std::string, uint64_t> after = counters;
    again.ApplyInOrder(after);
    EXPECT_TRUE(plan.Matches(after));
    EXPECT_EQ(after.at("requests"), c.requests);
    EXPECT_EQ(after.at("other"), 9u) << "a counter the workload does not name stays";
  }
}

TEST(WorkloadPlanTest, InTheCallsOrderThePlanIsExactAtBothStops) {
  const uint64_t largest = std::numeric_limits<uint64_t>::max();
  struct Case {
    std::vector<const char*> arguments;
    std::map<std::string, uint64_t> before;
  };
  const Case cases[] = {
      {{"--deltas=-3,1,-1,5"}, {{"requests", 2}, {"errors", 0}}},
      {{"--deltas=7,-2,1000"}, {{"requests", largest - 10}}},
      {{"--deltas=1000000000000000000,-5", "--set-every=3"}, {{"errors", largest / 2}}},
      {{"--deltas=-1000000000000000000,0,2", "--set-every=0"}, {{"requests", 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    WorkloadOptions options;
    std::vector<const char*> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--threads=1", "--calls=37", "--workers=0"});
    ASSERT_EQ(Parse(arguments, options), "");
    const ReferenceHost::WorkloadPlan plan(options, c.before);
    RecordingService service;
    plan.Run(service);
    std::map<std::string, uint64_t> counters = c.before;
    service.ApplyInOrder(counters);
    for (const auto& [name, value] : plan.Expected()) EXPECT_TRUE(value.Exact()) << name;
    EXPECT_EQ(counters, Ends(plan, false));
  }
}

}  // namespace
