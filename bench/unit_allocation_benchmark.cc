// Allocation costs of single in-memory units, properties and traits.
//
// Each benchmark creates and destroys one small part per iteration and
// reports, as counters averaged per iteration (that is, per part):
//   allocs_per_unit      operator new calls
//   bytes_per_unit       bytes requested from operator new
//   heap_bytes_per_unit  usable heap bytes (malloc_usable_size)
// Expected: units, properties and trait sets are carved from pages of 16 KiB
// (common/por/internal/unit_pages.h), so a part costs no allocation of its own, only
// a share of a page when one is begun; a short string lives inline in its
// unit; the first trait brings the trait vector's buffer, the second only
// grows it.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "bench/allocation_counter.h"
#include "common/por/in_memory_unit_factory.h"
#include "common/por/value_tree.h"

namespace {

Por::Construction::InMemoryUnitFactory factory;

// Publishes the allocations made since `before`, per iteration.
void ReportAllocations(benchmark::State& state, const Bench::AllocationSnapshot& before,
                       const char* prefix = "") {
  const Bench::AllocationDelta delta = Bench::TakeAllocationSnapshot() - before;
  const std::string p(prefix);
  state.counters[p + "allocs_per_unit"] = benchmark::Counter(static_cast<double>(delta.allocations),
                                                             benchmark::Counter::kAvgIterations);
  state.counters[p + "bytes_per_unit"] = benchmark::Counter(
      static_cast<double>(delta.requestedBytes), benchmark::Counter::kAvgIterations);
}

// Usable heap bytes of one part built by `make` (kept alive while counted).
template <class Make>
void ReportHeapBytes(benchmark::State& state, Make&& make) {
  const Bench::AllocationSnapshot before = Bench::TakeAllocationSnapshot();
  auto part = make();
  const Bench::AllocationDelta delta = Bench::TakeAllocationSnapshot() - before;
  benchmark::DoNotOptimize(part.get());
  state.counters["heap_bytes_per_unit"] = static_cast<double>(delta.liveBytes);
}

void BM_ScalarUnitWithoutTraits(benchmark::State& state) {
  unsigned long long value = 0;
  const Bench::AllocationSnapshot before = Bench::TakeAllocationSnapshot();
  for (auto _ : state) {
    Por::UnitPtr unit = factory.CreateQWord(++value);
    benchmark::DoNotOptimize(unit.get());
  }
  ReportAllocations(state, before);
  ReportHeapBytes(state, [] { return factory.CreateQWord(1); });
}
BENCHMARK(BM_ScalarUnitWithoutTraits);

void BM_CompositePropertyWithLiteralName(benchmark::State& state) {
  const Bench::AllocationSnapshot before = Bench::TakeAllocationSnapshot();
  for (auto _ : state) {
    Por::PropertyPtr property = factory.CreateProperty("Counter", factory.CreateQWord(1));
    benchmark::DoNotOptimize(property.get());
  }
  ReportAllocations(state, before);
  ReportHeapBytes(state, [] { return factory.CreateProperty("Counter", factory.CreateQWord(1)); });
}
BENCHMARK(BM_CompositePropertyWithLiteralName);

// A name made at run time is copied into the holder's name; up to 15
// characters stay inside the std::string object.
void BM_CompositePropertyWithCopiedName(benchmark::State& state) {
  const std::string text(static_cast<size_t>(state.range(0)), 'n');
  const Por::PropertyName name{std::string_view(text)};
  const Bench::AllocationSnapshot before = Bench::TakeAllocationSnapshot();
  for (auto _ : state) {
    Por::PropertyPtr property = factory.CreateProperty(name, factory.CreateQWord(1));
    benchmark::DoNotOptimize(property.get());
  }
  ReportAllocations(state, before);
  ReportHeapBytes(state, [&] { return factory.CreateProperty(name, factory.CreateQWord(1)); });
}
BENCHMARK(BM_CompositePropertyWithCopiedName)->Arg(8)->Arg(32);

// Strings of up to 7 code units live inside the unit; longer ones add their
// buffer.
void BM_StringUnit(benchmark::State& state) {
  const std::u16string text(static_cast<size_t>(state.range(0)), u'x');
  const Bench::AllocationSnapshot before = Bench::TakeAllocationSnapshot();
  for (auto _ : state) {
    Por::UnitPtr unit = factory.CreateString(text.data(), text.size());
    benchmark::DoNotOptimize(unit.get());
  }
  ReportAllocations(state, before);
  ReportHeapBytes(state, [&] { return factory.CreateString(text.data(), text.size()); });
}
BENCHMARK(BM_StringUnit)->Arg(5)->Arg(32);

void BM_EmptyComposite(benchmark::State& state) {
  const Bench::AllocationSnapshot before = Bench::TakeAllocationSnapshot();
  for (auto _ : state) {
    Por::UnitPtr unit = factory.CreateComposite();
    benchmark::DoNotOptimize(unit.get());
  }
  ReportAllocations(state, before);
  ReportHeapBytes(state, [] { return factory.CreateComposite(); });
}
BENCHMARK(BM_EmptyComposite);

// A qword unit with `range(0)` traits (nil markers of different names).
// add_allocs_per_unit counts what the Add calls alone allocate: the first
// trait brings the vector object and its buffer, later ones grow the buffer.
void BM_UnitWithTraits(benchmark::State& state) {
  static constexpr char kFirst[] = "IncrementState";
  static constexpr char kSecond[] = "Marked";
  const int64_t traitCount = state.range(0);
  int64_t addAllocations = 0;
  const Bench::AllocationSnapshot before = Bench::TakeAllocationSnapshot();
  for (auto _ : state) {
    Por::UnitPtr unit = factory.CreateQWord(1);
    Por::TraitPtr first = factory.CreateTrait(kFirst, factory.CreateNil());
    Por::TraitPtr second =
        traitCount > 1 ? factory.CreateTrait(kSecond, factory.CreateNil()) : nullptr;
    const Bench::AllocationSnapshot beforeAdd = Bench::TakeAllocationSnapshot();
    unit->GetTraits().Add(std::move(first));
    if (second) unit->GetTraits().Add(std::move(second));
    addAllocations += (Bench::TakeAllocationSnapshot() - beforeAdd).allocations;
    benchmark::DoNotOptimize(unit.get());
  }
  ReportAllocations(state, before);
  state.counters["add_allocs_per_unit"] =
      benchmark::Counter(static_cast<double>(addAllocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_UnitWithTraits)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
