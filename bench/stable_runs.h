// Benchmark runs whose figures can be compared from one run to the next on
// a shared machine.
//
// Two things moved the figures of the side-by-side benchmarks between
// identical runs: the machine (other processes on the same cores: a whole
// run, every side at once, lands at up to twice its time, and even pinned to
// one core a repetition lands at either of two levels), and the state a case
// inherits from the one before it (the heap it leaves behind, with blocks in
// the allocator's caches or a tree still unconsolidated). Neither shows in a
// single figure per case. So a stable case
//
//   - starts from the same heap: before every repetition the heap is
//     settled and its free memory given back (ResetHeap), whatever ran
//     before;
//   - runs kRepetitions times, each repetition long enough to be timed
//     (kMinSecondsPerRepetition), and reports the median with the spread
//     (mean, stddev, cv, min, max) instead of one figure;
//   - runs interleaved with the other cases in random order
//     (RunStableBenchmarks turns random interleaving on unless the command
//     line says otherwise), so that a slow phase of the machine falls on
//     both sides of a comparison rather than on one.
//
// Compare medians of one run; a median whose min and max lie far apart was
// measured while the machine was busy.
//
// With CSA_BENCH_SINGLE_RUN set in the environment a stable case runs once,
// as Google Benchmark's flags say (for callgrind and perf record, which
// want a short run: --benchmark_min_time=0.01), still from a reset heap.
//
//   BENCHMARK(BM_Copy_Units)->Apply(Bench::Stable);
//   int main(int argc, char** argv) { return Bench::RunStableBenchmarks(argc, argv); }
//
// Not thread-safe: call from the benchmark program's main thread.
#ifndef BENCH_STABLE_RUNS_H_
#define BENCH_STABLE_RUNS_H_

#include <benchmark/benchmark.h>

namespace Bench {

inline constexpr int kRepetitions = 7;
inline constexpr double kMinSecondsPerRepetition = 0.2;

// Merges the heap's cached free blocks and returns free memory at its top to
// the system, so that what is allocated next starts from the same state.
void ResetHeap();

// Makes `benchmark` a stable case (see above).
void Stable(benchmark::internal::Benchmark* benchmark);

// Initializes Google Benchmark from the command line, with random
// interleaving on by default, and runs the benchmarks it selects. Returns
// the program's exit status.
int RunStableBenchmarks(int argc, char** argv);

}  // namespace Bench

#endif  // BENCH_STABLE_RUNS_H_
