// The counter service's calls against a plain baseline doing the same job.
//
//   BM_Service_Increment/<names>/<worker>        the add-on, loaded with dlopen
//   BM_Service_Set/<names>/<worker>              in the reference host and
//                                                started with its services: the
//                                                object registry completes each
//                                                write inline (worker 0) or on
//                                                its worker thread (worker 1)
//   BM_Baseline_Increment/<names>/<worker>       JsonCounterBaseline: the
//   BM_Baseline_Set/<names>/<worker>             patch as nlohmann::json in a
//                                                std::function, applied inline
//                                                (0) or queued for a worker
//                                                thread (1)
//
// Each benchmark reports the time per call on the calling thread, calls per
// second (items_per_second) from 1, 2, 4 and 8 threads, and the heap
// allocations per call counted over all threads (allocation_counter.h), so
// on a worker the applying side is counted too. Names are "counter.<i>",
// 1, 10 or 100 of them per call.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/allocation_counter.h"
#include "bench/json_counter_baseline.h"
#include "host/reference_host/reference_host.h"
#include "host/services/service_set.h"

namespace {

// The add-on in the reference host with two started components: one whose
// registry completes inline, one whose registry completes on a worker.
class LoadedService {
 public:
  LoadedService() {
    ReferenceHost::Host::SetTraceEcho(false);
    HostServices::ServiceSetOptions inlineOptions;
    inlineOptions.registryWorkers = 0;
    HostServices::ServiceSetOptions workerOptions;
    workerOptions.registryWorkers = 1;
    services_[0] = std::make_unique<HostServices::ServiceSet>(inlineOptions);
    services_[1] = std::make_unique<HostServices::ServiceSet>(workerOptions);
    host_.LoadAddons();
    Core::Addon& addon = *host_.Addons().at(0);
    host_.SetEnvironment(addon, 2);
    plugin_ = &ReferenceHost::Host::CastToPluginLifecycle(addon);
    for (int i = 0; i < 2; ++i) {
      if (host_.LoadComponents(*plugin_).IsFailure()) std::abort();
      components_[i] = host_.Records().at(i).component;
      components_[i]->Start(&services_[i]->Directory());
      services_[i]->Writes().Drain();
    }
  }

  ~LoadedService() {
    for (int i = 0; i < 2; ++i) {
      components_[i]->Stop();
      services_[i]->Writes().Drain();
      host_.FreePlugin(*plugin_, host_.Records().at(i).id);
    }
    host_.DeleteAddon(0);
    const size_t traced = ReferenceHost::Host::TakeTraceRecords().size();
    if (traced != 0) std::fprintf(stderr, "counter service: %zu records traced\n", traced);
  }

  Statistics::CounterService& Service(int64_t worker) {
    return ReferenceHost::Host::CastToCounterService(*components_[worker]);
  }
  void Drain(int64_t worker) { services_[worker]->Writes().Drain(); }

 private:
  ReferenceHost::Host host_;
  std::unique_ptr<HostServices::ServiceSet> services_[2];
  Core::PluginLifecycle* plugin_ = nullptr;
  ComponentManagement::Component* components_[2] = {};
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

void BM_Service_Increment(benchmark::State& state) {
  const Statistics::CounterIdentifiers names = Names(state.range(0));
  Statistics::CounterService& service = Loaded().Service(state.range(1));
  MeasureCalls(state, [&] { service.IncrementCounters(names, 3); }, [&] { Loaded().Drain(state.range(1)); });
}

void BM_Service_Set(benchmark::State& state) {
  const Statistics::CounterIdentifiers names = Names(state.range(0));
  Statistics::CounterService& service = Loaded().Service(state.range(1));
  MeasureCalls(state, [&] { service.SetCounters(names, 7); }, [&] { Loaded().Drain(state.range(1)); });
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

BENCHMARK(BM_Service_Increment)->Apply(Configure);
BENCHMARK(BM_Baseline_Increment)->Apply(Configure);
BENCHMARK(BM_Service_Set)->Apply(Configure);
BENCHMARK(BM_Baseline_Set)->Apply(Configure);

}  // namespace

BENCHMARK_MAIN();
