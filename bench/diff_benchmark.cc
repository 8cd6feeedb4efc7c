// Building the patch of one IncrementCounters call, side by side with the
// same patch built as nlohmann::json, for 1, 10 and 100 counter names.
//
//   BM_Diff_Addon/N   StateDiffBuilder over the add-on's in-memory factory
//   BM_Diff_Host/N    StateDiffBuilder over the host stand-in's factory
//                     (libpor.so, as the counter service gets it)
//   BM_Diff_Json/N    nlohmann::json with the same content
//   BM_Patch_Addon/N  the counter call's own route: the patch built straight
//                     (Statistics::MakeIncrementPatch) with the in-memory
//                     factory
//   BM_Patch_Host/N   the same with the host stand-in's factory
//
// One iteration is one call as the counter service makes it: for every name
// of the set (std::set<std::string>, as Statistics::CounterIdentifiers), the
// path .Values.<name>, then an increment whose value and delta are the one
// amount unit of the call; then the finished diff with "PackedDiff". The
// patch is destroyed inside the timed region on both sides, as it goes
// with the job that sent it. The JSON writes a unit with traits as
// {"@traits": {...}, "@value": ...}, as the value-tree benchmark does:
//
//   {"@traits": {"PackedDiff": null},
//    "@value": {"Values": {"<name>": {"@traits": {"IncrementState": 5}, "@value": 5}, ...}}}
//
// allocs_per_call and bytes_per_call count one further call with the
// replaced operator new (allocation_counter.h); counting is off while timing.
//
// Every case starts from a reset heap and runs as repetitions interleaved at
// random with the others (stable_runs.h): compare the medians.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/allocation_counter.h"
#include "bench/stable_runs.h"
#include "common/por/host_factory_test_support.h"
#include "common/por/in_memory_unit_factory.h"
#include "common/por/path_utils.h"
#include "common/por/state_diff_builder.h"
#include "common/por/value_tree.h"
#include "statistics/counter_service/impl/counters_patch.h"

namespace {

constexpr unsigned long long kAmount = 5;

std::set<std::string> CounterNames(size_t count) {
  std::set<std::string> names;
  char name[32];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "requests_%03zu", i);
    names.insert(name);
  }
  return names;
}

using Por::Testing::HostFactory;

// The patch of one IncrementCounters(names, kAmount), as units.
Por::UnitPtr BuildDiff(const std::set<std::string>& names,
                       Por::Construction::UnitFactory& factory) {
  static const Por::PropertyName kValues("Values");
  const Common::String prefix = Por::Util::MakePathSegment(kValues);
  Por::UnitPtr amount = factory.CreateQWord(kAmount);
  Por::Util::StateDiffBuilder diff(factory);
  Common::String path;
  for (const std::string& name : names) {
    path = prefix;
    Por::Util::AppendPathSegment(path, Por::PropertyName(std::string_view(name)));
    diff.AddIncrement(path, *amount, *amount);
  }
  return diff.TakeDiff();
}

// The same patch as JSON.
nlohmann::json BuildJsonDiff(const std::set<std::string>& names) {
  nlohmann::json patch = nlohmann::json::object();
  nlohmann::json& values = patch["@value"]["Values"];
  for (const std::string& name : names) {
    values[name] = {{"@traits", {{"IncrementState", kAmount}}}, {"@value", kAmount}};
  }
  patch["@traits"]["PackedDiff"] = nullptr;
  return patch;
}

template <class Build>
void Measure(benchmark::State& state, Build&& build) {
  Bench::SetAllocationCounting(false);
  const std::set<std::string> names = CounterNames(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto patch = build(names);
    benchmark::DoNotOptimize(&patch);
  }
  {
    const Bench::ScopedAllocationCounting counting;
    const Bench::AllocationSnapshot before = Bench::TakeAllocationSnapshot();
    {
      auto patch = build(names);
      benchmark::DoNotOptimize(&patch);
    }
    const Bench::AllocationDelta cost = Bench::TakeAllocationSnapshot() - before;
    state.counters["allocs_per_call"] = static_cast<double>(cost.allocations);
    state.counters["bytes_per_call"] = static_cast<double>(cost.requestedBytes);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Diff_Addon(benchmark::State& state) {
  Por::Construction::InMemoryUnitFactory factory;
  Measure(state, [&](const std::set<std::string>& names) { return BuildDiff(names, factory); });
}
BENCHMARK(BM_Diff_Addon)->Arg(1)->Arg(10)->Arg(100)->Apply(Bench::Stable);

void BM_Diff_Host(benchmark::State& state) {
  Por::Construction::UnitFactory& factory = HostFactory();
  Measure(state, [&](const std::set<std::string>& names) { return BuildDiff(names, factory); });
}
BENCHMARK(BM_Diff_Host)->Arg(1)->Arg(10)->Arg(100)->Apply(Bench::Stable);

void BM_Diff_Json(benchmark::State& state) {
  Measure(state, [](const std::set<std::string>& names) { return BuildJsonDiff(names); });
}
BENCHMARK(BM_Diff_Json)->Arg(1)->Arg(10)->Arg(100)->Apply(Bench::Stable);

void BM_Patch_Addon(benchmark::State& state) {
  Por::Construction::InMemoryUnitFactory factory;
  Measure(state, [&](const std::set<std::string>& names) {
    return Statistics::MakeIncrementPatch(names, static_cast<int64_t>(kAmount), factory);
  });
}
BENCHMARK(BM_Patch_Addon)->Arg(1)->Arg(10)->Arg(100)->Apply(Bench::Stable);

void BM_Patch_Host(benchmark::State& state) {
  Por::Construction::UnitFactory& factory = HostFactory();
  Measure(state, [&](const std::set<std::string>& names) {
    return Statistics::MakeIncrementPatch(names, static_cast<int64_t>(kAmount), factory);
  });
}
BENCHMARK(BM_Patch_Host)->Arg(1)->Arg(10)->Arg(100)->Apply(Bench::Stable);

}  // namespace

int main(int argc, char** argv) { return Bench::RunStableBenchmarks(argc, argv); }
