// The workload of the main job: several threads calling IncrementCounters
// and SetCounters on one counter service, planned so that the values the
// object registry must end up with are known in advance.
//
//   ReferenceHost::WorkloadOptions options;            // or ParseWorkloadOptions
//   ReferenceHost::WorkloadPlan plan(options, storedBefore);
//   ReferenceHost::WorkloadReport report = plan.Run(service);
//   ... stop the component, read the counters ...
//   bool right = plan.Matches(storedAfter);
//
// Thread t makes `calls` calls. Call i increments the counters `names` by
// deltas[(t + i) % deltas.size()], except every `setEvery`-th call, which
// sets the counters `setNames` to `setValue`. The workload sends nothing
// else: it goes on from what the registry holds and changes no counter it
// has no call for.
//
// The expected values model the registry's rules: a counter not stored yet
// starts at 0, an increment stops at the largest value, a decrement stops
// at 0, a delta of 0 writes nothing. Where a stop can be met, the order in
// which the registry applies the writes decides the result; for a counter
// starting at s, with U the sum of the increments and D that of the
// decrements applied to it, every order ends between "increments first"
// (at least max(0, min(max, s + U) - D)) and "decrements first" (at most
// min(max, max(0, s - D) + U)), and both ends are reached by some order.
// When one thread calls and the registry completes inline, the order is the
// calls' order and the plan follows it call by call: the result is exact.
// A set counter ends at `setValue` whatever the order.
#ifndef HOST_REFERENCE_HOST_WORKLOAD_H_
#define HOST_REFERENCE_HOST_WORKLOAD_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "statistics/counter_service/counter_service.h"

namespace ReferenceHost {

struct WorkloadOptions {
  std::vector<std::string> names{"requests", "errors", "bytes.sent"};
  std::vector<int64_t> deltas{1, 5, -2};
  std::vector<std::string> setNames{"queue.length"};
  uint64_t setValue = 17;
  uint32_t setEvery = 10;  // every setEvery-th call of a thread is a set; 0: none
  uint32_t threads = 4;
  uint32_t calls = 20000;               // per thread
  uint32_t registryWorkers = 2;         // 0: the registry completes every write inline
  uint32_t writeDelayMicroseconds = 0;  // the registry waits this long before each write
  std::string libraryFolder;            // empty: the folder of the reference host
  std::string storePath;                // empty: the in-memory store; else an SQLite file
  std::string metricsPath;              // empty: none; else the Prometheus text file to write
  bool tree = false;                    // also print the counters object as a tree
  bool help = false;
  bool version = false;
};

// Parses `--name=value` arguments and the flags (argv[1] on) into
// `options`, over its defaults. Returns an empty text, or what is wrong with
// the arguments. --names-file reads its file here. Takes time in the length
// of the arguments only, whatever the counts of threads and calls.
std::string ParseWorkloadOptions(int argc, const char* const* argv, WorkloadOptions& options);

// How many times the workload applies deltas[k], for each k; false when a
// count does not fit 64 bits. Takes time in threads x deltas.size(), never
// in the number of calls.
bool CountDeltaUses(const WorkloadOptions& options, std::vector<uint64_t>& uses);

// The exit codes of the main job.
inline constexpr int kExitPassed = 0;
inline constexpr int kExitFailed = 1;      // a check failed
inline constexpr int kExitBadOptions = 2;  // the options are wrong
inline constexpr int kExitBadFile = 3;     // the store or the metrics file cannot be used

// The text of --help.
std::string WorkloadUsage();

struct WorkloadReport {
  uint64_t calls = 0;
  uint64_t changingCalls = 0;  // the calls less the increments by 0, which write nothing
  double seconds = 0;          // from the first call to the last return, all threads
  std::chrono::steady_clock::time_point start;  // the first call
  std::chrono::steady_clock::time_point end;    // the last return
  double CallsPerSecond() const { return seconds > 0 ? static_cast<double>(calls) / seconds : 0; }
};

// The values a counter may end at: from `low` to `high`, both included.
struct ExpectedValue {
  uint64_t low = 0;
  uint64_t high = 0;
  bool Exact() const { return low == high; }
  bool Holds(uint64_t value) const { return low <= value && value <= high; }
  bool operator==(const ExpectedValue&) const = default;
};

class WorkloadPlan {
 public:
  // `before`: the counters the registry holds already (a store that
  // outlives the process); the workload continues from them. Takes time in
  // the number of names and deltas, and in the calls (once, whatever the
  // number of names) only when the plan follows the calls' order (one
  // thread, writes completed inline).
  explicit WorkloadPlan(const WorkloadOptions& options,
                        const std::map<std::string, uint64_t>& before = {});

  // Runs the threads; returns when every thread has made its calls.
  WorkloadReport Run(Statistics::CounterService& service) const;

  // The counters the registry must hold afterwards, by name: every counter
  // of `before` and every counter a call writes.
  const std::map<std::string, ExpectedValue>& Expected() const { return expected_; }
  // Whether `stored` has exactly the expected names, each within its range.
  bool Matches(const std::map<std::string, uint64_t>& stored) const;

 private:
  const WorkloadOptions options_;
  std::map<std::string, ExpectedValue> expected_;
};

}  // namespace ReferenceHost

#endif  // HOST_REFERENCE_HOST_WORKLOAD_H_
