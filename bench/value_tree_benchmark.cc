// The in-memory value tree against nlohmann::json on the same data.
//
// One deterministic sample of about 100,000 units (sample_tree.h) is built
// both as units of the in-memory factory and as nlohmann::json, in the same
// run, and measured side by side:
//
//   BM_Build_*     building the whole tree from the sample
//   BM_Copy_*      deep copy (CopyUnit / json copy constructor)
//   BM_Destroy_*   destroying a built tree, heap consolidation included
//   BM_Compare_*   three-way order of two equal, distinct trees
//                  (CompareUnits / json operator<)
//   BM_Equal_*     equality of the same two trees (AreUnitsEqual / json ==)
//   BM_Find_*      every property name of every composite looked up in that
//                  composite (CompositeValue::Find, Util::FindProperty /
//                  json find)
//   BM_Print_*     the tree as text: PrintUnit with newlines into a string
//                  stream / json dump, compact and indented by two
//   BM_Memory_*    heap bytes and allocations of one built tree per unit,
//                  counted with the replaced operator new
//
// Teardown: freeing a tree of ~200,000 blocks leaves glibc with fast-bin
// blocks that it merges only at the next large request, which would land in
// the next timed build or copy. Every benchmark that destroys a tree outside
// its timing therefore settles the heap right after (SettleHeap, untimed),
// both sides alike, and BM_Destroy_* times the destruction together with
// that settling, so each side pays its own teardown once, where it belongs.
//
// Every timed case starts from a reset heap, after the sample and the two
// pairs of trees were built in main, and runs as repetitions interleaved at
// random with the others (stable_runs.h): compare the medians.
//
// Allocation counting is off except while BM_Memory_* build their tree, so
// the timings do not include it. Items are units (lookups for BM_Find_*),
// so items_per_second compares directly.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/allocation_counter.h"
#include "bench/sample_tree.h"
#include "bench/stable_runs.h"
#include "common/por/compare.h"
#include "common/por/const_data_accessor.h"
#include "common/por/copy_unit.h"
#include "common/por/equality.h"
#include "common/por/in_memory_unit_factory.h"
#include "common/por/unit_printer.h"
#include "common/por/value_tree.h"

namespace {

constexpr size_t kTargetUnits = 100000;
constexpr uint64_t kSeed = 0x5EED2024;

// The lookups of BM_Find_*: a composite and the name of one of its
// properties.
struct UnitLookup {
  const Por::View::Unit* unit;
  const Por::View::CompositeValue* composite;
  Por::PropertyName name;
};
struct JsonLookup {
  const nlohmann::json* object;
  std::string key;
};

struct Context {
  Bench::SampleTree sample;
  Por::Construction::InMemoryUnitFactory factory;
  Por::UnitPtr units;
  Por::UnitPtr otherUnits;  // built separately: equal, shares nothing
  nlohmann::json json;
  nlohmann::json otherJson;
  std::vector<UnitLookup> unitLookups;
  std::vector<JsonLookup> jsonLookups;
};

void CollectUnitLookups(const Por::View::Unit& unit, std::vector<UnitLookup>& lookups) {
  Por::View::Dispatch(unit, [&](const auto& value) {
    using V = std::decay_t<decltype(value)>;
    if constexpr (std::is_same_v<V, Por::View::CompositeValue>) {
      auto collect = Por::MakeItemProcessor<const Por::View::Property>(
          [&](const Por::View::Property& property) {
            lookups.push_back(UnitLookup{&unit, &value, property.GetName()});
            CollectUnitLookups(property.GetUnit(), lookups);
          });
      value.ForEach(collect);
    } else if constexpr (std::is_same_v<V, Por::View::ArrayValue>) {
      auto collect = Por::MakeItemProcessor<const Por::View::Unit>(
          [&](const Por::View::Unit& element) { CollectUnitLookups(element, lookups); });
      value.ForEach(collect);
    }
  });
}

// Skips the wrappers that carry traits ("@traits", "@value"), which have no
// counterpart among the units' composites.
void CollectJsonLookups(const nlohmann::json& json, std::vector<JsonLookup>& lookups) {
  if (json.is_object()) {
    if (json.contains("@value")) {
      CollectJsonLookups(json["@value"], lookups);
      return;
    }
    for (const auto& [key, member] : json.items()) {
      lookups.push_back(JsonLookup{&json, key});
      CollectJsonLookups(member, lookups);
    }
  } else if (json.is_array()) {
    for (const nlohmann::json& element : json) CollectJsonLookups(element, lookups);
  }
}

Context& GetContext() {
  static Context* context = [] {
    // Timed benchmarks do not pay for counting; MeasureMemory turns it on.
    Bench::SetAllocationCounting(false);
    auto* made = new Context;
    made->sample = Bench::GenerateSampleTree(kTargetUnits, kSeed);
    made->units = Bench::BuildUnits(made->sample.root, made->factory);
    made->otherUnits = Bench::BuildUnits(made->sample.root, made->factory);
    made->json = Bench::BuildJson(made->sample.root);
    made->otherJson = Bench::BuildJson(made->sample.root);
    CollectUnitLookups(*made->units, made->unitLookups);
    CollectJsonLookups(made->json, made->jsonLookups);
    if (made->unitLookups.size() != made->jsonLookups.size() ||
        !Por::Util::AreUnitsEqual(*made->units, *made->otherUnits) ||
        made->json != made->otherJson) {
      std::cerr << "the two representations of the sample disagree\n";
      std::abort();
    }
    return made;
  }();
  return *context;
}

// Makes glibc merge the fast-bin blocks that a teardown left behind: a
// request in the large-bin range (1,024 bytes and more) consolidates them
// first. Called after each untimed teardown, so the merge is not found by
// the next timed operation; and inside BM_Destroy_*'s timing, where it is
// part of the teardown's cost.
void SettleHeap() {
  constexpr size_t kLargeRequest = 64 * 1024;
  void* block = std::malloc(kLargeRequest);
  benchmark::DoNotOptimize(block);
  std::free(block);
}

// Destroys `tree` and settles the heap, with the timing paused.
template <class Tree>
void TearDownUntimed(benchmark::State& state, Tree& tree) {
  state.PauseTiming();
  tree = Tree();
  SettleHeap();
  state.ResumeTiming();
}

void SetUnitItems(benchmark::State& state) {
  const Context& context = GetContext();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * context.sample.unitCount));
  state.counters["units"] = static_cast<double>(context.sample.unitCount);
}

void BM_Build_Units(benchmark::State& state) {
  Context& context = GetContext();
  for (auto _ : state) {
    Por::UnitPtr tree = Bench::BuildUnits(context.sample.root, context.factory);
    benchmark::DoNotOptimize(tree.get());
    TearDownUntimed(state, tree);
  }
  SetUnitItems(state);
}
BENCHMARK(BM_Build_Units)->Unit(benchmark::kMillisecond)->Apply(Bench::Stable);

void BM_Build_Json(benchmark::State& state) {
  Context& context = GetContext();
  for (auto _ : state) {
    nlohmann::json tree = Bench::BuildJson(context.sample.root);
    benchmark::DoNotOptimize(&tree);
    TearDownUntimed(state, tree);
  }
  SetUnitItems(state);
}
BENCHMARK(BM_Build_Json)->Unit(benchmark::kMillisecond)->Apply(Bench::Stable);

void BM_Copy_Units(benchmark::State& state) {
  Context& context = GetContext();
  for (auto _ : state) {
    Por::UnitPtr copy = Por::Util::CopyUnit(*context.units, context.factory);
    benchmark::DoNotOptimize(copy.get());
    TearDownUntimed(state, copy);
  }
  SetUnitItems(state);
}
BENCHMARK(BM_Copy_Units)->Unit(benchmark::kMillisecond)->Apply(Bench::Stable);

void BM_Copy_Json(benchmark::State& state) {
  Context& context = GetContext();
  for (auto _ : state) {
    nlohmann::json copy = context.json;
    benchmark::DoNotOptimize(&copy);
    TearDownUntimed(state, copy);
  }
  SetUnitItems(state);
}
BENCHMARK(BM_Copy_Json)->Unit(benchmark::kMillisecond)->Apply(Bench::Stable);

// Builds a tree untimed, then times its destruction and the heap's
// settling.
template <class Build>
void MeasureDestroy(benchmark::State& state, Build&& build) {
  for (auto _ : state) {
    state.PauseTiming();
    auto tree = build();
    SettleHeap();
    state.ResumeTiming();
    tree = decltype(tree)();
    SettleHeap();
  }
  SetUnitItems(state);
}

void BM_Destroy_Units(benchmark::State& state) {
  Context& context = GetContext();
  MeasureDestroy(state, [&] { return Bench::BuildUnits(context.sample.root, context.factory); });
}
BENCHMARK(BM_Destroy_Units)->Unit(benchmark::kMillisecond)->Apply(Bench::Stable);

void BM_Destroy_Json(benchmark::State& state) {
  Context& context = GetContext();
  MeasureDestroy(state, [&] { return Bench::BuildJson(context.sample.root); });
}
BENCHMARK(BM_Destroy_Json)->Unit(benchmark::kMillisecond)->Apply(Bench::Stable);

void BM_Compare_Units(benchmark::State& state) {
  Context& context = GetContext();
  for (auto _ : state)
    benchmark::DoNotOptimize(Por::Util::CompareUnits(*context.units, *context.otherUnits));
  SetUnitItems(state);
}
BENCHMARK(BM_Compare_Units)->Unit(benchmark::kMillisecond)->Apply(Bench::Stable);

void BM_Compare_Json(benchmark::State& state) {
  Context& context = GetContext();
  for (auto _ : state) benchmark::DoNotOptimize(context.json < context.otherJson);
  SetUnitItems(state);
}
BENCHMARK(BM_Compare_Json)->Unit(benchmark::kMillisecond)->Apply(Bench::Stable);

void BM_Equal_Units(benchmark::State& state) {
  Context& context = GetContext();
  for (auto _ : state)
    benchmark::DoNotOptimize(Por::Util::AreUnitsEqual(*context.units, *context.otherUnits));
  SetUnitItems(state);
}
BENCHMARK(BM_Equal_Units)->Unit(benchmark::kMillisecond)->Apply(Bench::Stable);

void BM_Equal_Json(benchmark::State& state) {
  Context& context = GetContext();
  for (auto _ : state) benchmark::DoNotOptimize(context.json == context.otherJson);
  SetUnitItems(state);
}
BENCHMARK(BM_Equal_Json)->Unit(benchmark::kMillisecond)->Apply(Bench::Stable);

void SetLookupItems(benchmark::State& state, size_t lookups) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lookups));
  state.counters["lookups"] = static_cast<double>(lookups);
}

// CompositeValue::Find on the composite's value interface.
void BM_Find_Units(benchmark::State& state) {
  Context& context = GetContext();
  const Por::View::Property* found = nullptr;
  auto record = Por::MakeItemProcessor<const Por::View::Property>(
      [&](const Por::View::Property& property) { found = &property; });
  for (auto _ : state) {
    for (const UnitLookup& lookup : context.unitLookups) {
      benchmark::DoNotOptimize(lookup.composite->Find(lookup.name, record));
      benchmark::DoNotOptimize(found);
    }
  }
  SetLookupItems(state, context.unitLookups.size());
}
BENCHMARK(BM_Find_Units)->Unit(benchmark::kMillisecond)->Apply(Bench::Stable);

// Util::FindProperty on the unit: a visit to reach the composite, then Find.
void BM_Find_UnitsFindProperty(benchmark::State& state) {
  Context& context = GetContext();
  for (auto _ : state) {
    for (const UnitLookup& lookup : context.unitLookups)
      benchmark::DoNotOptimize(Por::Util::FindProperty(*lookup.unit, lookup.name));
  }
  SetLookupItems(state, context.unitLookups.size());
}
BENCHMARK(BM_Find_UnitsFindProperty)->Unit(benchmark::kMillisecond)->Apply(Bench::Stable);

void BM_Find_Json(benchmark::State& state) {
  Context& context = GetContext();
  for (auto _ : state) {
    for (const JsonLookup& lookup : context.jsonLookups) {
      auto found = lookup.object->find(lookup.key);
      benchmark::DoNotOptimize(found);
    }
  }
  SetLookupItems(state, context.jsonLookups.size());
}
BENCHMARK(BM_Find_Json)->Unit(benchmark::kMillisecond)->Apply(Bench::Stable);

void SetPrintItems(benchmark::State& state, size_t bytes) {
  SetUnitItems(state);
  state.counters["bytes"] = static_cast<double>(bytes);
}

// The diagnostic text form: every unit a line, flushed line by line.
void BM_Print_Units(benchmark::State& state) {
  Context& context = GetContext();
  size_t bytes = 0;
  for (auto _ : state) {
    std::ostringstream stream;
    Por::Util::PrintUnit(*context.units, "", stream, true);
    std::string text = std::move(stream).str();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  SetPrintItems(state, bytes);
}
BENCHMARK(BM_Print_Units)->Unit(benchmark::kMillisecond)->Apply(Bench::Stable);

void BM_Print_JsonCompact(benchmark::State& state) {
  Context& context = GetContext();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = context.json.dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  SetPrintItems(state, bytes);
}
BENCHMARK(BM_Print_JsonCompact)->Unit(benchmark::kMillisecond)->Apply(Bench::Stable);

void BM_Print_JsonIndented(benchmark::State& state) {
  Context& context = GetContext();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = context.json.dump(2);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  SetPrintItems(state, bytes);
}
BENCHMARK(BM_Print_JsonIndented)->Unit(benchmark::kMillisecond)->Apply(Bench::Stable);

// Publishes the heap cost of the tree that `build` returns, per unit.
template <class Build>
void MeasureMemory(benchmark::State& state, Build&& build) {
  const Context& context = GetContext();
  const double units = static_cast<double>(context.sample.unitCount);
  Bench::AllocationDelta delta;
  for (auto _ : state) {
    Bench::SetAllocationCounting(true);
    const Bench::AllocationSnapshot before = Bench::TakeAllocationSnapshot();
    auto tree = build();
    delta = Bench::TakeAllocationSnapshot() - before;
    Bench::SetAllocationCounting(false);
    benchmark::DoNotOptimize(&tree);
    TearDownUntimed(state, tree);
  }
  state.counters["heap_bytes_per_unit"] = static_cast<double>(delta.liveBytes) / units;
  state.counters["live_allocs_per_unit"] = static_cast<double>(delta.LiveAllocations()) / units;
  state.counters["allocs_per_unit"] = static_cast<double>(delta.allocations) / units;
  state.counters["requested_bytes_per_unit"] = static_cast<double>(delta.requestedBytes) / units;
  state.counters["units"] = units;
}

void BM_Memory_Units(benchmark::State& state) {
  Context& context = GetContext();
  MeasureMemory(state, [&] { return Bench::BuildUnits(context.sample.root, context.factory); });
}
BENCHMARK(BM_Memory_Units)->Iterations(3)->Unit(benchmark::kMillisecond);

// Names copied into every property, as names read at run time are.
void BM_Memory_UnitsCopiedNames(benchmark::State& state) {
  Context& context = GetContext();
  MeasureMemory(state, [&] {
    return Bench::BuildUnits(context.sample.root, context.factory, Bench::NameMode::kCopied);
  });
}
BENCHMARK(BM_Memory_UnitsCopiedNames)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Memory_UnitsCopy(benchmark::State& state) {
  Context& context = GetContext();
  MeasureMemory(state, [&] { return Por::Util::CopyUnit(*context.units, context.factory); });
}
BENCHMARK(BM_Memory_UnitsCopy)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Memory_Json(benchmark::State& state) {
  Context& context = GetContext();
  MeasureMemory(state, [&] { return Bench::BuildJson(context.sample.root); });
}
BENCHMARK(BM_Memory_Json)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Built before any case runs, so that every case finds the same heap.
  GetContext();
  return Bench::RunStableBenchmarks(argc, argv);
}
