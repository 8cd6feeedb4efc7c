// The baseline of the counter service benchmarks: the same job done the
// obvious way. Each call builds its patch as nlohmann::json, wraps it in a
// std::function and hands that to a queue; a worker thread drains the
// queue and applies each patch to one stored JSON object (or, completing
// inline, the caller applies it at once under the store's lock; or,
// discarding, the caller runs a function that reads nothing of the patch,
// the counterpart of a registry that stores nothing).
//
//   Bench::JsonCounterBaseline baseline(Bench::JsonCounterBaseline::kWorker);
//   baseline.IncrementCounters(names, 5);   // returns once the patch is queued
//   baseline.Drain();                       // every patch applied
//   uint64_t value = baseline.Counter("a");
//
// The patch has the shape of the counter service's diff: {"PackedDiff":
// true, "Values": {name: {"IncrementState": d} | {"DecrementState": d} |
// {"StateDeclaration": v}}}. Applying it follows the registry's rules
// (decrements stop at 0, increments at the largest value).
//
// Thread safety: the calls may come from any thread at once.
#ifndef BENCH_JSON_COUNTER_BASELINE_H_
#define BENCH_JSON_COUNTER_BASELINE_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "statistics/counter_service/counter_service.h"

namespace Bench {

class JsonCounterBaseline final : public Statistics::CounterService {
 public:
  enum Completion { kDiscard, kInline, kWorker };

  explicit JsonCounterBaseline(Completion completion);
  ~JsonCounterBaseline() override;

  void IncrementCounters(const Statistics::CounterIdentifiers& names, int64_t delta) override;
  void SetCounters(const Statistics::CounterIdentifiers& names, uint64_t value) override;

  // Waits until every queued patch has been applied.
  void Drain();
  // The stored value of counter `name` (0 when absent).
  uint64_t Counter(const std::string& name);

 private:
  void Submit(nlohmann::json patch);
  void Apply(const nlohmann::json& patch);  // under storeMutex_
  void Work();

  const Completion completion_;
  std::mutex storeMutex_;
  nlohmann::json store_;

  std::mutex queueMutex_;
  std::condition_variable queued_;
  std::condition_variable drained_;
  std::deque<std::function<void()>> queue_;  // guarded by queueMutex_
  size_t running_ = 0;                       // guarded by queueMutex_
  bool stopping_ = false;                    // guarded by queueMutex_
  std::thread worker_;
};

}  // namespace Bench

#endif  // BENCH_JSON_COUNTER_BASELINE_H_
