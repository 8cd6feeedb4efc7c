// The workload of the main job: several threads calling IncrementCounters
// and SetCounters on one counter service, planned so that the values the
// object registry must end up with are known in advance.
//
//   ReferenceHost::WorkloadOptions options;            // or ParseWorkloadOptions
//   ReferenceHost::WorkloadPlan plan(options);
//   plan.Prepare(service);                             // base values, see below
//   ... wait until the registry has written them ...
//   ReferenceHost::WorkloadReport report = plan.Run(service);
//   ... stop the component, read the counters ...
//   bool exact = plan.Expected() == storedCounters;
//
// Thread t makes `calls` calls. Call i increments the counters `names` by
// deltas[(t + i) % deltas.size()], except every `setEvery`-th call, which
// sets the counters `setNames` to `setValue`. The registry may apply the
// writes in any order, so before the workload Prepare sets every
// incremented counter to a base at least as large as the sum of all
// decrements: no decrement then meets the floor at 0, and each final value
// is exactly the base plus the sum of the deltas applied to it. A set
// counter ends at `setValue` whatever the order.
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

class WorkloadPlan {
 public:
  // `before`: the counters the registry holds already (a store that
  // outlives the process); the workload continues from them.
  explicit WorkloadPlan(const WorkloadOptions& options,
                        const std::map<std::string, uint64_t>& before = {});

  // Sets every incremented counter that is not stored yet or below the base
  // to the base (one SetCounters call, none when all are at or above it).
  void Prepare(Statistics::CounterService& service) const;
  // Runs the threads; returns when every thread has made its calls.
  WorkloadReport Run(Statistics::CounterService& service) const;

  // The counters the registry must hold afterwards, by name.
  const std::map<std::string, uint64_t>& Expected() const { return expected_; }
  uint64_t Base() const { return base_; }

 private:
  const WorkloadOptions options_;
  uint64_t base_ = 0;
  Statistics::CounterIdentifiers belowBase_;
  std::map<std::string, uint64_t> expected_;
};

}  // namespace ReferenceHost

#endif  // HOST_REFERENCE_HOST_WORKLOAD_H_
