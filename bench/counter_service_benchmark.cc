// The counter service's calls against a plain baseline doing the same job,
// beside the floor that any implementation over the host's factory pays.
//
//   BM_PatchFloor/names:<n>                    the patch of one 1-, 10- or
//                                              100-name IncrementCounters,
//                                              built straight and destroyed
//                                              through the host's unit
//                                              factory (libpor.so), as the
//                                              counter service gets it
//   BM_Service_Increment/names:<n>/registry:<r> the add-on, loaded with dlopen
//   BM_Service_Set/names:<n>/registry:<r>      in the reference host and
//                                              started with its services;
//                                              its object registry is
//                                                r=0  one that reads nothing
//                                                     and completes each
//                                                     write inline
//                                                     (null_object_registry.h):
//                                                     only the add-on's own
//                                                     work is timed
//                                                r=1  the reference host's,
//                                                     completing inline
//                                                r=2  the reference host's,
//                                                     on its 2 worker threads
//   BM_Baseline_Increment/names:<n>/registry:<r>  JsonCounterBaseline: the
//   BM_Baseline_Set/names:<n>/registry:<r>     patch as nlohmann::json in a
//                                              std::function, discarded
//                                              unread (0), applied inline
//                                              (1) or queued for a worker
//                                              thread (2)
//
// Each call runs from 1, 2, 4 and 8 threads (the sets from 1 and 8) and
// reports the time per call and calls per second (items_per_second). With
// one thread, allocs/call counts the heap allocations of 100 further calls
// after the timed loop, each followed by the registry's drain, on every
// thread (allocation_counter.h); counting is off while timing, so that no
// allocation writes a counter shared by all threads. Names are
// "counter.<i>", 1, 10 or 100 of them per call.
//
// Every case is a stable case (stable_runs.h: the same heap at the start of
// each repetition, 7 repetitions interleaved at random with the other
// cases, median and spread reported); the summary after the runs takes the
// medians: the library's own share of a
// call (the call on registry 0 minus the patch floor, in time and
// allocations) beside the baseline, and the calls per second from 1 to 8
// threads with the ratio of 8 threads to 1 (--benchmark_filter=Increment
// runs the increments only).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/json_counter_baseline.h"
#include "bench/null_object_registry.h"
#include "bench/stable_runs.h"
#include "common/por/const_data_accessor.h"
#include "common/por/property_name.h"
#include "common/runtime/component_registry.h"
#include "host/por/host_unit_factory.h"
#include "host/reference_host/reference_host.h"
#include "host/services/service_set.h"

namespace {

// Which object registry a service case writes to, and what the baseline
// does with its patch in the same position.
enum Registry : int64_t { kNullRegistry = 0, kStoreInline = 1, kStoreWorkers = 2, kRegistries = 3 };

// The add-on in the reference host with one started component per registry.
class LoadedService {
 public:
  LoadedService() {
    ReferenceHost::Host::SetTraceEcho(false);
    for (int64_t r = 0; r < kRegistries; ++r) {
      HostServices::ServiceSetOptions options;
      options.registryWorkers = r == kStoreWorkers ? 2 : 0;
      services_[r] = std::make_unique<HostServices::ServiceSet>(options);
    }
    services_[kNullRegistry]->Directory().Offer(Runtime::kObjectRegistryService, &nullRegistry_);
    host_.LoadAddons();
    Core::Addon& addon = *host_.Addons().at(0);
    host_.SetEnvironment(addon, 2);
    plugin_ = &ReferenceHost::Host::CastToPluginLifecycle(addon);
    for (int64_t r = 0; r < kRegistries; ++r) {
      if (host_.LoadComponents(*plugin_).IsFailure()) std::abort();
      components_[r] = host_.Records().at(static_cast<size_t>(r)).component;
      components_[r]->Start(&services_[r]->Directory());
      services_[r]->Writes().Drain();
    }
  }

  ~LoadedService() {
    for (int64_t r = 0; r < kRegistries; ++r) {
      components_[r]->Stop();
      services_[r]->Writes().Drain();
      host_.FreePlugin(*plugin_, host_.Records().at(static_cast<size_t>(r)).id);
    }
    host_.DeleteAddon(0);
    const size_t traced = ReferenceHost::Host::TakeTraceRecords().size();
    if (traced != 0) std::fprintf(stderr, "counter service: %zu records traced\n", traced);
  }

  Statistics::CounterService& Service(int64_t registry) {
    return ReferenceHost::Host::CastToCounterService(*components_[registry]);
  }
  void Drain(int64_t registry) { services_[registry]->Writes().Drain(); }

 private:
  ReferenceHost::Host host_;
  Bench::NullObjectRegistry nullRegistry_;
  std::unique_ptr<HostServices::ServiceSet> services_[kRegistries];
  Core::PluginLifecycle* plugin_ = nullptr;
  ComponentManagement::Component* components_[kRegistries] = {};
};

LoadedService& Loaded() {
  static LoadedService loaded;
  return loaded;
}

Statistics::CounterIdentifiers Names(int64_t count) {
  Statistics::CounterIdentifiers names;
  for (int64_t i = 0; i < count; ++i) names.insert("counter." + std::to_string(i));
  return names;
}

Bench::JsonCounterBaseline& Baseline(int64_t registry) {
  static Bench::JsonCounterBaseline discarding(Bench::JsonCounterBaseline::kDiscard);
  static Bench::JsonCounterBaseline applying(Bench::JsonCounterBaseline::kInline);
  static Bench::JsonCounterBaseline queueing(Bench::JsonCounterBaseline::kWorker);
  switch (registry) {
    case kNullRegistry:
      return discarding;
    case kStoreInline:
      return applying;
    default:
      return queueing;
  }
}

constexpr int kCountedCalls = 100;

// Runs `call` once per iteration on every thread of the benchmark; `settle`
// runs after the timed loop, on the first thread, untimed. With one thread,
// the allocations of kCountedCalls further calls, each settled, are counted.
template <class Call, class Settle>
void MeasureCalls(benchmark::State& state, Call call, Settle settle) {
  for (auto _ : state) call();
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() != 0) return;
  settle();
  if (state.threads() != 1) return;
  const Bench::ScopedAllocationCounting counting;
  const Bench::AllocationSnapshot before = Bench::TakeAllocationSnapshot();
  for (int i = 0; i < kCountedCalls; ++i) {
    call();
    settle();
  }
  const Bench::AllocationDelta cost = Bench::TakeAllocationSnapshot() - before;
  state.counters["allocs/call"] = static_cast<double>(cost.allocations) / kCountedCalls;
}

// The patch of IncrementCounters(names, 3) as the counter service builds a
// patch of plain names: each unit made once by the host's factory and moved
// into its parent, names referred to, not copied.
Por::UnitPtr BuildIncrementPatch(const Statistics::CounterIdentifiers& names,
                                 Por::Construction::UnitFactory& factory) {
  static const Por::PropertyName kValues("Values");
  static const Por::PropertyName kIncrementState("IncrementState");
  static const Por::PropertyName kPackedDiff("PackedDiff");
  Por::UnitPtr values = factory.CreateComposite();
  for (const std::string& name : names) {
    Por::UnitPtr entry = factory.CreateQWord(3);
    Por::Util::AddTrait(*entry, kIncrementState, factory.CreateQWord(3), factory);
    Por::Util::AddPropertyWithUnit(*values, Por::PropertyName(std::string_view(name)),
                                   std::move(entry), factory);
  }
  Por::UnitPtr root = factory.CreateComposite();
  Por::Util::AddPropertyWithUnit(*root, kValues, std::move(values), factory);
  Por::Util::AddNilTrait(*root, kPackedDiff, factory);
  return root;
}

void BM_PatchFloor(benchmark::State& state) {
  const Statistics::CounterIdentifiers names = Names(state.range(0));
  Por::Construction::UnitFactory& factory = PorHost::GetHostUnitFactory();
  MeasureCalls(
      state,
      [&] {
        Por::UnitPtr patch = BuildIncrementPatch(names, factory);
        benchmark::DoNotOptimize(patch.get());
      },
      [] {});
}

void BM_Service_Increment(benchmark::State& state) {
  const Statistics::CounterIdentifiers names = Names(state.range(0));
  Statistics::CounterService& service = Loaded().Service(state.range(1));
  MeasureCalls(
      state, [&] { service.IncrementCounters(names, 3); }, [&] { Loaded().Drain(state.range(1)); });
}

void BM_Service_Set(benchmark::State& state) {
  const Statistics::CounterIdentifiers names = Names(state.range(0));
  Statistics::CounterService& service = Loaded().Service(state.range(1));
  MeasureCalls(
      state, [&] { service.SetCounters(names, 7); }, [&] { Loaded().Drain(state.range(1)); });
}

void BM_Baseline_Increment(benchmark::State& state) {
  const Statistics::CounterIdentifiers names = Names(state.range(0));
  Bench::JsonCounterBaseline& baseline = Baseline(state.range(1));
  MeasureCalls(
      state, [&] { baseline.IncrementCounters(names, 3); }, [&] { baseline.Drain(); });
}

void BM_Baseline_Set(benchmark::State& state) {
  const Statistics::CounterIdentifiers names = Names(state.range(0));
  Bench::JsonCounterBaseline& baseline = Baseline(state.range(1));
  MeasureCalls(
      state, [&] { baseline.SetCounters(names, 7); }, [&] { baseline.Drain(); });
}

void ConfigureIncrements(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgNames({"names", "registry"})
      ->ArgsProduct({{1, 10, 100}, {kNullRegistry, kStoreInline, kStoreWorkers}});
  benchmark->ThreadRange(1, 8)->UseRealTime()->Apply(Bench::Stable);
}

void ConfigureSets(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgNames({"names", "registry"})
      ->ArgsProduct({{1, 10, 100}, {kNullRegistry, kStoreInline, kStoreWorkers}});
  benchmark->Threads(1)->Threads(8)->UseRealTime()->Apply(Bench::Stable);
}

BENCHMARK(BM_PatchFloor)
    ->ArgName("names")
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->UseRealTime()
    ->Apply(Bench::Stable);
BENCHMARK(BM_Service_Increment)->Apply(ConfigureIncrements);
BENCHMARK(BM_Baseline_Increment)->Apply(ConfigureIncrements);
BENCHMARK(BM_Service_Set)->Apply(ConfigureSets);
BENCHMARK(BM_Baseline_Set)->Apply(ConfigureSets);

// The console report, then a summary built from the medians of the runs
// (or the runs themselves without repetitions).
class SummaryReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool cv = run.run_type == Run::RT_Aggregate && run.aggregate_name == "cv";
      if (!single && !median && !cv) continue;
      Figures& figures = cases_[run.run_name.function_name + "/" + run.run_name.args][run.threads];
      if (cv) {
        figures.spread = run.real_accumulated_time;  // the cv of the times, a fraction
        continue;
      }
      figures.nanoseconds = run.GetAdjustedRealTime() * Scale(run.time_unit);
      figures.callsPerSecond = Counter(run, "items_per_second");
      figures.allocations = Counter(run, "allocs/call");
    }
  }

  void Finalize() override {
    std::FILE* out = stdout;
    std::fflush(out);
    GetOutputStream().flush();
    std::fprintf(out, "\nIncrementCounters, one thread (medians; spread is the cv of the time):\n");
    std::fprintf(out, "%6s | %-23s | %-23s | %-17s | %-23s\n", "names", "patch floor",
                 "library, null registry", "library's share", "baseline, discarded");
    for (const int names : {1, 10, 100}) {
      const Figures floor = Find("BM_PatchFloor/names:" + std::to_string(names), 1);
      const Figures service = Find(ServiceCase("BM_Service_Increment", names, kNullRegistry), 1);
      const Figures baseline = Find(ServiceCase("BM_Baseline_Increment", names, kNullRegistry), 1);
      std::fprintf(out, "%6d | %s | %s | %7.0f ns %5.1f al | %s\n", names, Cell(floor).c_str(),
                   Cell(service).c_str(), service.nanoseconds - floor.nanoseconds,
                   service.allocations - floor.allocations, Cell(baseline).c_str());
    }
    std::fprintf(out, "\nCalls per second from 1, 2, 4 and 8 threads (medians):\n");
    std::fprintf(out, "%-44s %11s %11s %11s %11s %8s\n", "case", "1", "2", "4", "8", "8 / 1");
    for (const auto& [name, byThreads] : cases_) {
      if (name.rfind("BM_PatchFloor", 0) == 0) continue;
      std::fprintf(out, "%-44s", name.c_str());
      for (const int threads : {1, 2, 4, 8}) {
        const auto found = byThreads.find(threads);
        if (found == byThreads.end()) {
          std::fprintf(out, " %11s", "-");
        } else {
          std::fprintf(out, " %11.0f", found->second.callsPerSecond);
        }
      }
      const auto one = byThreads.find(1);
      const auto eight = byThreads.find(8);
      if (one != byThreads.end() && eight != byThreads.end() && one->second.callsPerSecond > 0) {
        std::fprintf(out, " %7.2fx", eight->second.callsPerSecond / one->second.callsPerSecond);
      }
      std::fprintf(out, "\n");
    }
    std::fflush(out);
  }

 private:
  struct Figures {
    double nanoseconds = 0;
    double callsPerSecond = 0;
    double allocations = 0;
    double spread = 0;
  };

  static double Scale(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kSecond:
        return 1e9;
      case benchmark::kMillisecond:
        return 1e6;
      case benchmark::kMicrosecond:
        return 1e3;
      default:
        return 1;
    }
  }
  static double Counter(const Run& run, const char* name) {
    const auto found = run.counters.find(name);
    return found == run.counters.end() ? 0 : found->second.value;
  }
  static std::string ServiceCase(const char* function, int names, int64_t registry) {
    return std::string(function) + "/names:" + std::to_string(names) +
           "/registry:" + std::to_string(registry);
  }
  static std::string Cell(const Figures& figures) {
    char text[64];
    std::snprintf(text, sizeof text, "%7.0f ns %5.1f al %3.0f%%", figures.nanoseconds,
                  figures.allocations, figures.spread * 100);
    return text;
  }
  Figures Find(const std::string& name, int threads) const {
    const auto found = cases_.find(name);
    if (found == cases_.end()) return {};
    const auto atThreads = found->second.find(threads);
    return atThreads == found->second.end() ? Figures{} : atThreads->second;
  }

  std::map<std::string, std::map<int64_t, Figures>> cases_;
};

}  // namespace

int main(int argc, char** argv) {
  Bench::SetAllocationCounting(false);
  // Defaults first, so that the same flags given on the command line win.
  std::vector<char*> arguments{argv[0]};
  std::string defaults[] = {"--benchmark_enable_random_interleaving=true"};
  for (std::string& flag : defaults) arguments.push_back(flag.data());
  for (int i = 1; i < argc; ++i) arguments.push_back(argv[i]);
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
