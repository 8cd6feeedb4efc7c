// The allocation costs of in-memory units, counted with a replaced global
// operator new. This program replaces operator new/delete for itself only.
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/por/in_memory_unit_factory.h"
#include "common/por/value_tree.h"

namespace {

// Constant-initialized, so allocations made during static initialization elsewhere can already
// count in it. Frees are not tracked.
std::atomic<long> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
// The pages the units are carved from.
void* operator new(std::size_t size, std::align_val_t alignment) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* memory = std::aligned_alloc(static_cast<std::size_t>(alignment), size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }

namespace {

Por::Construction::InMemoryUnitFactory factory;

// Counts the allocations that `action` makes.
template <class Action>
long AllocationsOf(Action&& action) {
  // The counter covers the whole process, so only the difference across the action means anything,
  // and work done on other threads meanwhile would be included.
  const long before = allocations.load();
  action();
  return allocations.load() - before;
}

// Units, properties and traits are carved from pages of 16 KiB: making many
// of them costs a page now and then, never a heap block each.
TEST(UnitAllocationTest, UnitsPropertiesAndTraitsCostNoHeapBlockOfTheirOwn) {
  constexpr long kMade = 1000;
  constexpr long kPageSize = 16 * 1024;
  std::vector<Por::UnitPtr> units;
  std::vector<Por::PropertyPtr> properties;
  std::vector<Por::TraitPtr> traits;
  units.reserve(kMade);
  properties.reserve(kMade);
  traits.reserve(kMade);
  struct Case {
    const char* what;
    long bytes;  // at least one part's footprint in its page
    std::function<void()> makeOne;
  };
  const Case cases[] = {
      {"sdword", 40, [&] { units.push_back(factory.CreateSDWord(5)); }},
      {"nil", 32, [&] { units.push_back(factory.CreateNil()); }},
      {"array", 56, [&] { units.push_back(factory.CreateArray()); }},
      {"composite", 56, [&] { units.push_back(factory.CreateComposite()); }},
      {"short string, held inline", 64,
       [&] { units.push_back(factory.CreateString(u"short", 5)); }},
      {"property with a literal name", 64 + 32,
       [&] { properties.push_back(factory.CreateProperty("Counter", factory.CreateNil())); }},
      {"trait with a literal name", 64 + 32,
       [&] { traits.push_back(factory.CreateTrait("Marked", factory.CreateNil())); }},
  };
  for (const Case& c : cases) {
    const long made = AllocationsOf([&] {
      for (long i = 0; i < kMade; ++i) c.makeOne();
    });
    // Whole pages of parts, and the page that was begun.
    EXPECT_LE(made, kMade * (c.bytes + 16) / kPageSize + 2) << c.what;
    units.clear();
    properties.clear();
    traits.clear();
  }
  Por::UnitPtr unit = factory.CreateQWord(1);
  int count = 0;
  auto counter =
      Por::MakeItemProcessor<const Por::View::Trait>([&](const Por::View::Trait&) { ++count; });
  EXPECT_EQ(AllocationsOf([&] { unit->GetTraits().ForEach(counter); }), 0);
  Por::PropertyName copy("x");
  Por::PropertyPtr property = factory.CreateProperty("Counter", std::move(unit));
  EXPECT_EQ(AllocationsOf([&] { copy = property->GetName(); }), 0)
      << "literal names are never copied";
}

TEST(UnitAllocationTest, FirstTraitAllocatesTheVectorAndLaterLookupsNothing) {
  Por::UnitPtr unit = factory.CreateQWord(1);
  Por::TraitPtr first = factory.CreateTrait("IncrementState", factory.CreateQWord(5));
  Por::TraitPtr second = factory.CreateTrait("Other", factory.CreateNil());

  // The vector's buffer of one slot; the set itself is carved beside the
  // units.
  EXPECT_EQ(AllocationsOf([&] { unit->GetTraits().Add(std::move(first)); }), 1);
  auto ignore = Por::MakeItemProcessor<const Por::View::Trait>([](const Por::View::Trait&) {});
  EXPECT_EQ(AllocationsOf([&] {
              static_cast<const Por::View::Traits&>(unit->GetTraits())
                  .ForEachNamed("IncrementState", ignore);
            }),
            0);
  // Growing the buffer only.
  EXPECT_EQ(AllocationsOf([&] { unit->GetTraits().Add(std::move(second)); }), 1);
}

}  // namespace
