#include "bench/stable_runs.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace Bench {
namespace {

void ResetHeapBeforeRun(const benchmark::State&) { ResetHeap(); }

double Min(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}
double Max(const std::vector<double>& values) {
  return *std::max_element(values.begin(), values.end());
}

}  // namespace

void ResetHeap() {
  // A request in the large-bin range makes glibc consolidate the fast-bin
  // blocks a teardown left; malloc_trim then returns what is free at the
  // top of the heap.
  void* block = std::malloc(64 * 1024);
  benchmark::DoNotOptimize(block);
  std::free(block);
  malloc_trim(0);
}

void Stable(benchmark::internal::Benchmark* benchmark) {
  benchmark->Setup(ResetHeapBeforeRun);
  if (std::getenv("CSA_BENCH_SINGLE_RUN") != nullptr) return;
  benchmark->Repetitions(kRepetitions)
      ->MinTime(kMinSecondsPerRepetition)
      ->ReportAggregatesOnly(true)
      ->ComputeStatistics("min", Min)
      ->ComputeStatistics("max", Max);
}

int RunStableBenchmarks(int argc, char** argv) {
  std::vector<char*> arguments(argv, argv + argc);
  // Put first, so that the command line can still turn it off.
  static char interleaving[] = "--benchmark_enable_random_interleaving=true";
  if (!arguments.empty()) arguments.insert(arguments.begin() + 1, interleaving);
  int count = static_cast<int>(arguments.size());
  arguments.push_back(nullptr);
  benchmark::Initialize(&count, arguments.data());
  if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace Bench
