// Costs of the in-memory value-tree holders: unit creation, composite
// lookups and trait-set insertion, over container sizes.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/por/in_memory_unit_factory.h"
#include "common/por/value_tree.h"

namespace {

Por::Construction::InMemoryUnitFactory factory;

// Returns null when the unit holds anything but a composite; otherwise the pointer refers into the
// unit and is valid only while that unit lives.
Por::Construction::CompositeValue* CompositeOf(Por::Construction::Unit& unit) {
  Por::Construction::CompositeValue* composite = nullptr;
  Por::Construction::Dispatch(unit, [&](auto& value) {
    // The generic lambda is instantiated for each value type, so the test must be compile-time:
    // the assignment would not compile for unrelated types.
    if constexpr (std::is_convertible_v<decltype(&value), Por::Construction::CompositeValue*>)
      composite = &value;
  });
  return composite;
}

void BM_CreateScalarUnit(benchmark::State& state) {
  for (auto _ : state) {
    // The unit dies at the end of each pass, so its destruction is timed too.
    Por::UnitPtr unit = factory.CreateQWord(5);
    benchmark::DoNotOptimize(unit.get());
  }
}
BENCHMARK(BM_CreateScalarUnit);

void BM_CompositeFind(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  Por::UnitPtr unit = factory.CreateComposite();
  std::vector<Por::PropertyName> names;
  for (int i = 0; i < count; ++i) {
    names.emplace_back("Counter" + std::to_string(i));
    CompositeOf(*unit)->Set(factory.CreateProperty(names.back(), factory.CreateQWord(i)));
  }
  const Por::View::CompositeValue& composite = *CompositeOf(*unit);
  auto ignore =
      Por::MakeItemProcessor<const Por::View::Property>([](const Por::View::Property&) {});
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(composite.Find(names[next], ignore));
    // One lookup per pass, cycling through the names: with 8 names, next runs 0 to 7 and returns
    // to 0, so the time averages over all properties.
    next = (next + 1) % names.size();
  }
}
BENCHMARK(BM_CompositeFind)->Range(8, 4096);

void BM_TraitAddDistinct(benchmark::State& state) {
  const auto count = state.range(0);
  for (auto _ : state) {
    // A fresh unit per pass keeps earlier traits from turning later insertions into duplicates.
    Por::UnitPtr unit = factory.CreateNil();
    for (long long i = 0; i < count; ++i) {
      unit->GetTraits().Add(factory.CreateTrait(
          "IncrementState", factory.CreateQWord(static_cast<unsigned long long>(i))));
    }
    benchmark::DoNotOptimize(unit.get());
  }
  // Counts traits, not passes: 10 passes at count 64 report 640 items.
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_TraitAddDistinct)->Range(1, 512);

}  // namespace

BENCHMARK_MAIN();
