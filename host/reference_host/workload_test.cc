/*
 * Checks the option parser, the delta counts and the plan's predicted counters without a real
 * counter service. Command lines go through the parser as text, and the counts it makes possible
 * are compared with a plain walk over the calls. For the plan, a recording service keeps each
 * write as a closure while Run's threads call it; the writes are then replayed in shuffled order
 * on a map, which has to equal Expected(). The replay takes no lock, so it has to wait until Run
 * has returned.
 */
#include "host/reference_host/workload.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// The parser starts at argv[1], so a program name is put in front; the list is taken by value
// because of that insertion.
std::string Parse(std::vector<const char*> arguments, WorkloadOptions& options) {
  arguments.insert(arguments.begin(), "counter_service_host");
  return ReferenceHost::ParseWorkloadOptions(static_cast<int>(arguments.size()), arguments.data(),
                                             options);
}

TEST(WorkloadOptionsTest, OptionsOverTheDefaults) {
  WorkloadOptions options;
  ASSERT_EQ(Parse({"--names=a,b.c,^d", "--deltas=-3,0,1000000000000", "--set-names=", "--threads=8",
                   "--calls=7", "--workers=0", "--set-value=18446744073709551615", "--set-every=0",
                   "--library=/x", "--write-delay=250"},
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
  // The expected texts also pin the order of the checks: "--unknown" without a value is called
  // unknown, not incomplete. 9223372036854775808 is one more than int64_t holds. In the first
  // overflow case one delta of 2^63 - 1 is used 4 times, which makes 2^65 - 4.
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
      {{"--deltas="}, "--deltas: at least one delta is needed"},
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

// Here 25600000000 calls are accepted without being walked. Each thread makes 90000000 increments,
// so each default delta is used 256 * 30000000 = 7680000000 times, and the sums fit easily.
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
    // The inner block closes the file, so its content is written out before the parser reads it.
    std::ofstream file(path, std::ios::binary);
    // Covers a comma inside a name, a CRLF ending, an empty line, raw bytes, kept spaces and a
    // last line without a newline. The literal is split after \x01 because the letters of "feed"
    // are hex digits and would join the escape.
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
      // Restates the set rule, as IsSet is local to workload.cc; the count thus also stays
      // independent of the code under test.
      if (options.setEvery != 0 && (i + 1) % options.setEvery == 0) continue;
      ++uses[(t + i) % options.deltas.size()];
    }
  }
  return uses;
}

TEST(WorkloadOptionsTest, DeltaUsesAreCountedWithoutWalkingTheCalls) {
  // The cases vary how setEvery relates to the number of deltas. 15 with 5 deltas puts all sets on
  // residue 14 % 5 = 4, 4 with 6 reaches only residues 3, 1 and 5, and 1000 with 999 calls makes
  // no set at all.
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
// afterwards in any order, as the registry's workers may apply them.
class RecordingService final : public Statistics::CounterService {
 public:
  // The closure copies `names` and `delta`, because it runs after the call has returned and the
  // caller's set may be gone.
  void IncrementCounters(const Statistics::CounterIdentifiers& names, int64_t delta) override {
    if (delta == 0) return;  // as the service: no write
    Record([names, delta](std::map<std::string, uint64_t>& counters) {
      for (const std::string& name : names) {
        uint64_t& value = counters[name];
        if (delta > 0) {
          const uint64_t amount = static_cast<uint64_t>(delta);
          // Compares with the room left before adding, so the sum stops at the largest value and
          // cannot wrap.
          value = amount > std::numeric_limits<uint64_t>::max() - value
                      ? std::numeric_limits<uint64_t>::max()
                      : value + amount;
        } else {
          const uint64_t amount = 0 - static_cast<uint64_t>(delta);
          // This floor is what makes the order matter: from 5, -7 then +7 ends at 7, but +7 then
          // -7 ends at 5. A base at least as large as all decrements keeps it out of reach.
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
    // The seed fixes the shuffle but not the order it starts from, which comes from how the
    // threads interleaved in Record.
    std::shuffle(writes_.begin(), writes_.end(), std::mt19937(seed));
    for (const auto& write : writes_) write(counters);
    writes_.clear();
  }

 private:
  using Write = std::function<void(std::map<std::string, uint64_t>&)>;
  // Run calls the service from several threads at once, so the list is only appended to under the
  // lock.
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
  // In "decrements only" the deltas are used 70 and 65 times, so the base is 70 + 7 * 65 = 525 and
  // the counters end at 0. In "large deltas" each delta is used twice, so up and down are both
  // 2^63 - 2, and base plus up still fits 64 bits.
  const Case cases[] = {
      {"defaults, fewer calls", {"--calls=300"}},
      {"decrements only", {"--deltas=-1,-7", "--calls=50", "--threads=3"}},
      {"no sets", {"--set-every=0", "--calls=40"}},
      {"sets only", {"--set-every=1", "--calls=20"}},
      {"no calls", {"--calls=0"}},
      {"large deltas",
       {"--deltas=4611686018427387903,-4611686018427387903", "--calls=2", "--threads=2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkloadOptions options;
    ASSERT_EQ(Parse(c.arguments, options), "");
    const ReferenceHost::WorkloadPlan plan(options);
    RecordingService service;
    std::map<std::string, uint64_t> counters;
    plan.Prepare(service);
    // The base values are applied on their own, before any increment is replayed.
    service.ApplyShuffled(counters, 1);

    // Only the report of this run is used; its recorded writes are never applied.
    const ReferenceHost::WorkloadReport report = plan.Run(service);
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      // Each seed starts from a copy of the prepared counters and a fresh recorder, so the orders
      // do not affect each other.
      std::map<std::string, uint64_t> copy = counters;
      RecordingService again;
      plan.Run(again);
      again.ApplyShuffled(copy, seed);
      EXPECT_EQ(copy, plan.Expected()) << "seed " << seed;
    }
    EXPECT_EQ(report.calls, uint64_t{options.threads} * options.calls);
  }
}

TEST(WorkloadPlanTest, ASecondRunContinuesFromTheStoredCounters) {
  WorkloadOptions options;
  ASSERT_EQ(Parse({"--calls=30", "--threads=2"}, options), "");
  const ReferenceHost::WorkloadPlan first(options);
  RecordingService service;
  // "other" is in neither list of names; it reaches Expected() through the plan's copy of
  // `before`.
  std::map<std::string, uint64_t> counters{{"other", 9}};
  first.Prepare(service);
  first.Run(service);
  service.ApplyShuffled(counters, 1);

  // Each delta is used 18 times here, so down is 36 and up is 108: a stored counter of at least 36
  // is expected to rise by 72.
  const ReferenceHost::WorkloadPlan second(options, counters);
  const std::map<std::string, uint64_t> before = counters;
  second.Prepare(service);
  second.Run(service);
  service.ApplyShuffled(counters, 2);
  EXPECT_EQ(counters, second.Expected());
  EXPECT_EQ(counters.at("other"), 9u) << "a counter the workload does not name stays";
  EXPECT_GT(counters.at("requests"), before.at("requests"))
      << "the second run went on from the first";
}

}  // namespace
