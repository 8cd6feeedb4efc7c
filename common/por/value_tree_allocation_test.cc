// The value-tree model under the allocation-failure loop: the in-memory
// factory's Create operations, insertions into arrays, composites and trait
// sets, deep copies, comparison and equality. Each throws std::bad_alloc when
// memory runs out, leaks nothing, and leaves a container it was inserting
// into as it was.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/por/algorithm_test_support.h"
#include "common/por/compare.h"
#include "common/por/copy_unit.h"
#include "common/por/equality.h"
#include "common/por/unit_visitor_adaptor.h"
#include "tests/support/allocation_failure_loop_test_support.h"

namespace {

using namespace Por::Testing;
using Por::UnitPtr;
using Testing::AllocationFailureLoop;
using Testing::Outcome;

constexpr Common::LineTag kTag =
    Common::MakeLineTag("common/por/value_tree_allocation_test", "Test", 26);

// Makes an error that owns a second one as its cause, so building, copying or comparing it has to
// handle two nodes. The outer message is UTF-16 and the inner one a narrow string, which covers
// both ways of constructing an error.
Common::Error ChainOfTwo() {
  Common::Error error(0x00FA000A, u"a message in the node", kTag);
  error.SetCause(Common::Error(0x00F90005, "the cause", kTag));
  return error;
}

// A tree of every kind of node: a composite of scalars, a string, a blob, an
// error, an array of composites, and traits on units at several levels.
UnitPtr SampleTree() {
  // Two calls build separate trees with equal content, which the comparison test relies on. Traits
  // sit both on the root and on the unit of the "count" property, so a copy that dropped traits
  // below the root would compare unequal. The blob uses parentheses to get 40 bytes of 0xAB;
  // braces would give two bytes.
  return WithTrait(Obj("count", WithTrait(SDWord(7), "IncrementState", QWord(7)),  //
                       "name", Str(u"a string long enough to be allocated"),       //
                       "blob", BlobUnit(Por::Blob(40, 0xAB)),                      //
                       "failure", ErrorUnit(ChainOfTwo()),                         //
                       "items", Arr(Obj("a", Nil()), Obj("b", Double(1.5)), Str(u"x"))),
                   "PackedDiff", Nil());
}

// The unit must hold an array. The reference points into the unit, so it must not outlive it.
Por::Construction::ArrayValue& ArrayOf(Por::Construction::Unit& unit) {
  return Por::Construction::Get<Por::Construction::ArrayValue>(unit);
}
Por::Construction::CompositeValue& CompositeOf(Por::Construction::Unit& unit) {
  return Por::Construction::Get<Por::Construction::CompositeValue>(unit);
}

// Counts by walking the set, so the result reflects the traits that can really be reached after a
// failed insertion.
size_t TraitCount(const Por::View::Unit& unit) {
  size_t count = 0;
  auto counter =
      Por::MakeItemProcessor<const Por::View::Trait>([&](const Por::View::Trait&) { ++count; });
  unit.GetTraits().ForEach(counter);
  return count;
}

TEST(ValueTreeAllocationTest, TheFactoryMakesEveryType) {
  AllocationFailureLoop("InMemoryUnitFactory Create*").BadAllocIsDocumented().Run([] {
    // The vector owns the units made so far, so when a later creation or the vector's own growth
    // throws, unwinding releases them all.
    std::vector<UnitPtr> units = OneOfEachType();
    units.push_back(Str(u"a string long enough to be allocated on the heap"));
    units.push_back(ErrorUnit(ChainOfTwo()));
    units.push_back(Factory().CreateComposite());
    units.push_back(WithTrait(Nil(), "Trait", SDWord(1)));
    for (const UnitPtr& unit : units) EXPECT_NE(unit, nullptr);
    return Outcome::kCompleted;
  });
}

size_t PropertyCount(const Por::View::Unit& unit) {
  size_t count = 0;
  auto counter = Por::MakeItemProcessor<const Por::View::Property>(
      [&](const Por::View::Property&) { ++count; });
  // Requires a unit that holds a composite, because the pointer from GetIf is dereferenced
  // directly.
  Por::View::GetIf<Por::View::CompositeValue>(unit)->ForEach(counter);
  return count;
}

// Runs `insertion`, which adds one item to a container whose size `size`
// tells. Returns false when it threw std::bad_alloc, after checking that the
// container kept its size.
template <class Size, class Insertion>
bool Inserted(const Size& size, const Insertion& insertion) {
  // Taken outside the try block, so only exceptions from the insertion itself count as a failed
  // insertion.
  const size_t before = size();
  try {
    insertion();
  } catch (const std::bad_alloc&) {
    EXPECT_EQ(size(), before) << "a failed insertion changed its container";
    return false;
  }
  // Exactly one more item is expected, so callers must insert a name that is not there yet;
  // replacing a property would leave the count as it was.
  EXPECT_EQ(size(), before + 1);
  return true;
}

// Inserted catches std::bad_alloc, so the body reports a failure through its Outcome and, unlike
// the other tests, does not let the exception escape.
TEST(ValueTreeAllocationTest, InsertionsLeaveTheContainerUnchangedWhenTheyFail) {
  UnitPtr array;
  UnitPtr composite;
  UnitPtr traited;
  AllocationFailureLoop("array, composite and trait insertions")
      .SetUp([&] {
        // The body changes these containers, so they are built here and not once at declaration:
        // each set-up restores three elements, two properties and one trait.
        array = Arr(SDWord(1), SDWord(2), SDWord(3));
        composite = Obj("a", SDWord(1), "c", SDWord(3));
        traited = WithTrait(Nil(), "A", SDWord(1));
      })
      .TearDown([&] {
        array.reset();
        composite.reset();
        traited.reset();
      })
      .Run([&] {
        const auto arraySize = [&] { return ArrayOf(*array).GetSize(); };
        const auto propertyCount = [&] { return PropertyCount(*composite); };
        const auto traitCount = [&] { return TraitCount(*traited); };
        // The && chain stops at the first failed insertion. When all succeed, the array grows from
        // 3 to 6 elements, the properties from 2 to 3 and the traits from 1 to 2. Each new item is
        // created inside its lambda, so running out of memory while making it must also leave the
        // container unchanged.
        const bool done =
            Inserted(arraySize, [&] { ArrayOf(*array).PushBack(SDWord(4)); }) &&
            Inserted(arraySize, [&] { ArrayOf(*array).PushFront(SDWord(0)); }) &&
            Inserted(arraySize,
                     [&] {
                       ArrayOf(*array).InsertAt(2, Str(u"a string long enough to be allocated"));
                     }) &&
            Inserted(
                propertyCount,
                [&] { CompositeOf(*composite).Set(Factory().CreateProperty("b", SDWord(2))); }) &&
            Inserted(traitCount,
                     [&] { traited->GetTraits().Add(Factory().CreateTrait("B", SDWord(2))); });
        return done ? Outcome::kCompleted : Outcome::kFailedAsDocumented;
      });
}

TEST(ValueTreeAllocationTest, CopyUnitCopiesTheWholeTreeOrThrows) {
  UnitPtr source;
  AllocationFailureLoop("CopyUnit")
      .SetUp([&] { source = SampleTree(); })
      .TearDown([&] { source.reset(); })
      .BadAllocIsDocumented()
      .Run([&] {
        const UnitPtr copy = Por::Util::CopyUnit(*source, Factory());
        // Runs inside the loop too, so an allocation failure during the comparison ends the body
        // just as one in CopyUnit does.
        EXPECT_TRUE(Por::Util::AreUnitsEqual(*copy, *source));
        return Outcome::kCompleted;
      });
}

TEST(ValueTreeAllocationTest, ComparisonAndEqualityOfTwoTrees) {
  UnitPtr left;
  UnitPtr right;
  AllocationFailureLoop("CompareUnits and AreUnitsEqual")
      .SetUp([&] {
        left = SampleTree();
        right = SampleTree();
      })
      .TearDown([&] {
        left.reset();
        right.reset();
      })
      .BadAllocIsDocumented()
      .Run([&] {
        // Equal trees give neither call a first difference to stop at, so both have to go through
        // the nested values.
        EXPECT_EQ(Por::Util::CompareUnits(*left, *right), 0);
        EXPECT_TRUE(Por::Util::AreUnitsEqual(*left, *right));
        return Outcome::kCompleted;
      });
}

}  // namespace
