// The allocation costs of in-memory units, counted with a replaced global
// operator new. This program replaces operator new/delete for itself only.
#include <atomic>
#include <cstdlib>
#include <new>
#include <string_view>

#include <gtest/gtest.h>

#include "common/por/in_memory_unit_factory.h"
#include "common/por/value_tree.h"

namespace {

// Constant-initialized, so allocations made during static initialization elsewhere can already
// count in it. Frees are not tracked.
std::atomic<long> allocations{0};

}  // namespace

// The library's default array and nothrow forms of new call this one, so they are counted too. A
// size of 0 asks for 1 byte, because malloc(0) may return null, which would read as failure here.
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// Both forms must hand the memory to free, since it came from malloc.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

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

TEST(UnitAllocationTest, ScalarUnitWithoutTraitsIsOneAllocation) {
  Por::UnitPtr unit;

  // Each assignment destroys the previous unit, which does not disturb the count.
  EXPECT_EQ(AllocationsOf([&] { unit = factory.CreateSDWord(5); }), 1);
  EXPECT_EQ(AllocationsOf([&] { unit = factory.CreateNil(); }), 1);
  EXPECT_EQ(AllocationsOf([&] { unit = factory.CreateArray(); }), 1);
  EXPECT_EQ(AllocationsOf([&] { unit = factory.CreateComposite(); }), 1);
  EXPECT_EQ(AllocationsOf([&] { unit = factory.CreateString(u"short", 5); }), 1)
      << "short strings live inline";
  int traits = 0;
  // Made outside the measured action so that its own cost stays out of the 0 expected below.
  auto count =
      Por::MakeItemProcessor<const Por::View::Trait>([&](const Por::View::Trait&) { ++traits; });
  EXPECT_EQ(AllocationsOf([&] { unit->GetTraits().ForEach(count); }), 0);
}

TEST(UnitAllocationTest, PropertyWithLiteralNameCostsItsHolderOnly) {
  // The value unit and the target name exist before measuring, so the 1 is the property alone and
  // the 0 is the name assignment alone.
  Por::UnitPtr unit = factory.CreateQWord(1);
  Por::PropertyPtr property;
  Por::PropertyName copy("x");

  EXPECT_EQ(AllocationsOf([&] { property = factory.CreateProperty("Counter", std::move(unit)); }),
            1);
  EXPECT_EQ(AllocationsOf([&] { copy = property->GetName(); }), 0)
      << "literal names are never copied";
}

TEST(UnitAllocationTest, FirstTraitAllocatesTheVectorAndLaterLookupsNothing) {
  Por::UnitPtr unit = factory.CreateQWord(1);
  Por::TraitPtr first = factory.CreateTrait("IncrementState", factory.CreateQWord(5));
  Por::TraitPtr second = factory.CreateTrait("Other", factory.CreateNil());

  // The vector object and its buffer of one slot.
  EXPECT_EQ(AllocationsOf([&] { unit->GetTraits().Add(std::move(first)); }), 2);
  // The lookup runs between the two additions, with one trait present.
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
