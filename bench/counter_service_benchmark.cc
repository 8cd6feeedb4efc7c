// The counter service's calls against a plain baseline doing the same job.
//
//   BM_Baseline_Increment/<names>/<completion>   JsonCounterBaseline: the
//   BM_Baseline_Set/<names>/<completion>         patch as nlohmann::json in a
//                                                std::function, queued for a
//                                                worker thread (completion 1)
//                                                or applied inline (0)
//
// Each benchmark reports the time per call on the calling thread, calls per
// second (items_per_second) from 1, 2, 4 and 8 threads, and the heap
// allocations per call counted over all threads (allocation_counter.h), so
// on a worker the applying side is counted too. Names are "counter.<i>",
// 1, 10 or 100 of them per call.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/allocation_counter.h"
#include "bench/json_counter_baseline.h"

namespace {

Statistics::CounterIdentifiers Names(int64_t count) {
  Statistics::CounterIdentifiers names;
  for (int64_t i = 0; i < count; ++i) names.insert("counter." + std::to_string(i));
  return names;
}

Bench::JsonCounterBaseline& Baseline(int64_t completion) {
  static Bench::JsonCounterBaseline inlineBaseline(Bench::JsonCounterBaseline::kInline);
  static Bench::JsonCounterBaseline workerBaseline(Bench::JsonCounterBaseline::kWorker);
  return completion == 0 ? inlineBaseline : workerBaseline;
}

// Runs `call` once per iteration on every thread of the benchmark; `drain`
// runs after the timed loop, on the first thread, untimed.
template <class Call, class Drain>
void MeasureCalls(benchmark::State& state, Call call, Drain drain) {
  const Bench::AllocationSnapshot before = Bench::TakeAllocationSnapshot();
  for (auto _ : state) call();
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() != 0) return;
  drain();  // after the timed loop: not timed
  const Bench::AllocationDelta cost = Bench::TakeAllocationSnapshot() - before;
  if (state.threads() == 1) {
    state.counters["allocs/call"] =
        static_cast<double>(cost.allocations) / static_cast<double>(state.iterations());
  }
}

void BM_Baseline_Increment(benchmark::State& state) {
  const Statistics::CounterIdentifiers names = Names(state.range(0));
  Bench::JsonCounterBaseline& baseline = Baseline(state.range(1));
  MeasureCalls(state, [&] { baseline.IncrementCounters(names, 3); }, [&] { baseline.Drain(); });
}

void BM_Baseline_Set(benchmark::State& state) {
  const Statistics::CounterIdentifiers names = Names(state.range(0));
  Bench::JsonCounterBaseline& baseline = Baseline(state.range(1));
  MeasureCalls(state, [&] { baseline.SetCounters(names, 7); }, [&] { baseline.Drain(); });
}

// Sizes and completions: {1, 10, 100} names x {inline, worker}; calls per
// second from 1, 2, 4 and 8 threads.
void Configure(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgNames({"names", "worker"})->ArgsProduct({{1, 10, 100}, {0, 1}});
  benchmark->ThreadRange(1, 8)->UseRealTime();
}

BENCHMARK(BM_Baseline_Increment)->Apply(Configure);
BENCHMARK(BM_Baseline_Set)->Apply(Configure);

}  // namespace

BENCHMARK_MAIN();
