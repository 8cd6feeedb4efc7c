/*
 * Tests the in-memory factory through the units it returns: their type, value, traits and
 * ownership, then the shared instance under concurrent first use. Most tests create units with one
 * file-wide factory and read them back through the View layer with ValueOf, while CountHandlers
 * sends a unit through the dispatch of all three layers. The deep copy of errors is checked by
 * comparing node addresses as well as contents.
 */
#include "common/por/in_memory_unit_factory.h"
#include "common/por/types_mismatch.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.h"
#include "common/guid.h"
#include "common/line_tag.h"
#include "common/por/holder_test_support.h"
#include "common/por/value_tree.h"

namespace {

using Por::Testing::AsArray;
using Por::Testing::AsComposite;
using Por::Testing::IndexOf;

// At namespace scope, so the creation lambdas below can use it without capturing it.
Por::Construction::InMemoryUnitFactory factory;

// Reads the value of a unit of type V through the View layer.
template <class V>
auto ValueOf(const Por::View::Unit& unit) {
  // The plain `auto` return type makes this a copy, so the result stays usable after a temporary
  // unit passed in has been destroyed.
  return Por::View::Get<V>(unit).Get();
}

// Counts the handler calls of one unit in all three layers.
struct HandlerCounts {
  int view = 0;
  int modification = 0;
  int construction = 0;
  // Starts outside the valid range, so an index that was never set cannot pass for a real type.
  Por::ValueTypeIndex index = Por::kValueTypeCount;
};

// The generic handlers accept whatever type the dispatch passes, so a count of 0 means that no
// handler was called and 2 that it was called twice.
HandlerCounts CountHandlers(Por::Construction::Unit& unit) {
  HandlerCounts counts;
  Por::View::Dispatch(static_cast<const Por::View::Unit&>(unit),
                      [&](const auto&) { ++counts.view; });
  Por::Modification::Dispatch(unit, [&](auto&) { ++counts.modification; });
  Por::Construction::Dispatch(unit, [&](auto&) { ++counts.construction; });
  counts.index = IndexOf(unit);
  return counts;
}

TEST(InMemoryUnitFactoryTest, EachCreationMakesAUnitOfItsTypeWithoutTraits) {
  const Common::Guid guid{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  struct Case {
    Por::ValueTypeIndex index;
    // Creation is deferred to the loop, so a failure in it is reported under the trace of its own
    // case.
    std::function<Por::UnitPtr()> create;
  };
  const Case cases[] = {
      {Por::kNilIndex, [] { return factory.CreateNil(); }},
      {Por::kBooleanIndex, [] { return factory.CreateBoolean(true); }},
      {Por::kByteIndex, [] { return factory.CreateByte(200); }},
      {Por::kSByteIndex, [] { return factory.CreateSByte(-100); }},
      {Por::kWordIndex, [] { return factory.CreateWord(60000); }},
      {Por::kSWordIndex, [] { return factory.CreateSWord(-30000); }},
      {Por::kDWordIndex, [] { return factory.CreateDWord(4000000000u); }},
      {Por::kSDWordIndex, [] { return factory.CreateSDWord(-2000000000); }},
      {Por::kQWordIndex, [] { return factory.CreateQWord(18000000000000000000ull); }},
      {Por::kSQWordIndex, [] { return factory.CreateSQWord(-9000000000000000000ll); }},
      {Por::kDoubleIndex, [] { return factory.CreateDouble(2.5); }},
      {Por::kBlobIndex,
       [] {
         return factory.CreateBlob({1, 2, 3});
       }},
      {Por::kGuidIndex, [&] { return factory.CreateGuid(guid); }},
      {Por::kStringIndex, [] { return factory.CreateString(u"text", 4); }},
      {Por::kErrorIndex, [] { return factory.CreateError(Common::Success); }},
      {Por::kArrayIndex, [] { return factory.CreateArray(); }},
      {Por::kCompositeIndex, [] { return factory.CreateComposite(); }},
  };
  // A new value type stops the build here until it gets a row. Only the number of rows is checked,
  // not that each type appears once.
  static_assert(std::size(cases) == Por::kValueTypeCount);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    Por::UnitPtr unit = c.create();
    // Must be an ASSERT: the lines after it dereference the unit.
    ASSERT_NE(unit, nullptr);
    const HandlerCounts counts = CountHandlers(*unit);
    EXPECT_EQ(counts.index, c.index);
    EXPECT_EQ(counts.view, 1);
    EXPECT_EQ(counts.modification, 1);
    EXPECT_EQ(counts.construction, 1);
    int traits = 0;
    auto count =
        Por::MakeItemProcessor<const Por::View::Trait>([&](const Por::View::Trait&) { ++traits; });
    unit->GetTraits().ForEach(count);
    EXPECT_EQ(traits, 0);
  }
}

TEST(InMemoryUnitFactoryTest, CreatedUnitsHoldTheGivenValues) {
  const Common::Guid guid{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  Por::Blob blob{1, 2, 3};

  Por::UnitPtr blobUnit = factory.CreateBlob(blob);
  // Changing the source after creation shows the copy: the unit must still read {1, 2, 3} below.
  blob[0] = 9;  // the unit holds a copy

  EXPECT_EQ(ValueOf<Por::View::ScalarValue<bool>>(*factory.CreateBoolean(true)), true);
  // The unsigned values lie above the range of the signed type of the same width, so a mix-up
  // would show: 200 would read as -56 in a signed char, and 60000 as -5536 in a short.
  EXPECT_EQ(ValueOf<Por::View::ScalarValue<unsigned char>>(*factory.CreateByte(200)), 200);
  EXPECT_EQ(ValueOf<Por::View::ScalarValue<signed char>>(*factory.CreateSByte(-100)), -100);
  EXPECT_EQ(ValueOf<Por::View::ScalarValue<unsigned short>>(*factory.CreateWord(60000)), 60000);
  EXPECT_EQ(ValueOf<Por::View::ScalarValue<short>>(*factory.CreateSWord(-30000)), -30000);
  EXPECT_EQ(ValueOf<Por::View::ScalarValue<unsigned int>>(*factory.CreateDWord(4000000000u)),
            4000000000u);
  EXPECT_EQ(ValueOf<Por::View::ScalarValue<int>>(*factory.CreateSDWord(-2000000000)), -2000000000);
  EXPECT_EQ(ValueOf<Por::View::ScalarValue<unsigned long long>>(
                *factory.CreateQWord(18000000000000000000ull)),
            18000000000000000000ull);
  EXPECT_EQ(
      ValueOf<Por::View::ScalarValue<long long>>(*factory.CreateSQWord(-9000000000000000000ll)),
      -9000000000000000000ll);
  // 2.5 has an exact binary form, so comparing with == is sound.
  EXPECT_EQ(ValueOf<Por::View::ScalarValue<double>>(*factory.CreateDouble(2.5)), 2.5);
  EXPECT_EQ(ValueOf<Por::View::ComplexValue<Por::Blob>>(*blobUnit), (Por::Blob{1, 2, 3}));
  EXPECT_TRUE(ValueOf<Por::View::ComplexValue<Common::Guid>>(*factory.CreateGuid(guid)) == guid);
}

TEST(InMemoryUnitFactoryTest, CreateStringCopiesExactlyTheGivenCodeUnits) {
  // There is no terminator at the end and a NUL in the middle, so only the length can say where
  // the string stops. Length 3 must give 'a', NUL, 'b'.
  const char16_t text[] = {u'a', u'\0', u'b', u'c', u'd'};
  struct Case {
    const char16_t* text;
    size_t length;
    Common::String expected;
  };
  const Case cases[] = {
      {text, 5, Common::String(text, 5)},  // embedded NUL kept
      {text, 3, Common::String(u"a\0b", 3)},
      {text, 0, Common::String()},
      {nullptr, 0, Common::String()},
  };
  // The two cases of length 0 differ in the pointer, one valid and one null, and both must give
  // the empty string.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(
        ValueOf<Por::View::ComplexValue<Common::String>>(*factory.CreateString(c.text, c.length)),
        c.expected);
  }
}

TEST(InMemoryUnitFactoryTest, CreatedContainersAreEmpty) {
  Por::UnitPtr array = factory.CreateArray();
  Por::UnitPtr composite = factory.CreateComposite();

  EXPECT_TRUE(AsArray(*array).IsEmpty());
  EXPECT_EQ(AsArray(*array).GetSize(), 0u);
  EXPECT_TRUE(Por::Testing::PropertyNames(AsComposite(*composite)).empty());
  // On an empty composite a fresh cursor has no property to stand on, so it must start out
  // invalid.
  EXPECT_FALSE(AsComposite(*composite).GetCursor().IsValid());
}

TEST(InMemoryUnitFactoryTest, CreateErrorKeepsSuccessAsItIs) {
  Por::UnitPtr unit = factory.CreateError(Common::Success);

  // ValueOf returns by value; binding the result to a const reference keeps that temporary alive
  // to the end of the test.
  const Common::Error& stored = ValueOf<Por::View::ComplexValue<Common::Error>>(*unit);
  EXPECT_EQ(stored.GetNode(), nullptr);
  EXPECT_TRUE(stored.IsSuccess());
}

TEST(InMemoryUnitFactoryTest, CreateErrorStoresADeepCopySharingNoNode) {
  Common::Error cause(0x00FA0002, u"the cause", Common::MakeLineTag("test/cause", "Cause", 7));
  Common::Error error(0x00FA0001, u"the failure", Common::MakeLineTag("test/error", "Fail", 9));
  // Linked before the unit is created, so the copy has a chain of two nodes to reproduce.
  error.SetCause(cause);

  Por::UnitPtr unit = factory.CreateError(error);
  const Common::Error stored = ValueOf<Por::View::ComplexValue<Common::Error>>(*unit);

  EXPECT_EQ(stored.GetCode(), 0x00FA0001u);
  EXPECT_EQ(stored.GetMessage(), u"the failure");
  const Common::Error storedCause = stored.GetCause();
  EXPECT_EQ(storedCause.GetCode(), 0x00FA0002u);
  EXPECT_EQ(storedCause.GetMessage(), u"the cause");
  // Equal codes and messages would also hold for a shared chain; only the addresses tell a copy
  // from sharing. `error` and `cause` are still alive here, so their addresses cannot have been
  // reused for the copy.
  EXPECT_NE(stored.GetNode(), error.GetNode()) << "first node shared";
  EXPECT_NE(storedCause.GetNode(), cause.GetNode()) << "cause node shared";
}

TEST(InMemoryUnitFactoryTest, CreatePropertyAndTraitKeepLiteralNamesAndOwnTheirUnits) {
  static constexpr char kName[] = "Values";
  Por::UnitPtr unit = factory.CreateSDWord(3);
  // Taken before the move below empties `unit`, to identify the object later.
  const Por::View::Unit* raw = unit.get();

  Por::PropertyPtr property = factory.CreateProperty(kName, std::move(unit));
  Por::TraitPtr trait = factory.CreateTrait(kName, factory.CreateNil());

  EXPECT_EQ(property->GetName().GetText(), kName);
  EXPECT_EQ(trait->GetName().GetText(), kName);
  // The same address shows that the property took over the unit itself and did not clone it.
  EXPECT_EQ(&static_cast<const Por::View::Property&>(*property).GetUnit(), raw);
  EXPECT_EQ(IndexOf(trait->GetUnit()), Por::kNilIndex);
}

TEST(SharedUnitFactoryTest, ThreadsRacingForTheSharedFactoryAllGetTheSameOne) {
  constexpr int kThreads = 8;
  // Sized up front, so each thread writes an element of its own, with no reallocation and no lock.
  std::vector<Por::Construction::InMemoryUnitFactory*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};

  for (int i = 0; i < kThreads; ++i) {
    // `i` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      Por::Construction::InMemoryUnitFactory& shared = Por::Construction::GetSharedUnitFactory();
      seen[i] = &shared;
      // Using the factory at once also checks that a thread which got the pointer sees a working
      // object.
      Por::UnitPtr unit = shared.CreateQWord(static_cast<unsigned long long>(i));
      EXPECT_EQ(ValueOf<Por::View::ScalarValue<unsigned long long>>(*unit),
                static_cast<unsigned long long>(i));
    });
  }
  // Releases the waiting threads together, which makes it likelier that several meet in the first
  // creation.
  go.store(true, std::memory_order_release);
  // The joins order the threads' writes to `seen` before the reads below.
  for (std::thread& thread : threads) thread.join();

  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(seen[i], nullptr);
    EXPECT_EQ(seen[i], seen[0]);
  }
  // A later call, after the race is over, must still give the same object.
  EXPECT_EQ(&Por::Construction::GetSharedUnitFactory(), seen[0]);
}

}  // namespace
