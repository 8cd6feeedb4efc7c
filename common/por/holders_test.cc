// Tests of the in-memory holders: arrays, composites, trait sets, property
// and trait holders, value holders and the shared read-only unit holder.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/message_ids.h"
#include "common/error.h"
#include "common/line_tag.h"
#include "common/por/array_value_holder.h"
#include "common/por/composite_value_holder.h"
#include "common/por/holder_test_support.h"
#include "common/por/in_memory_unit_factory.h"
#include "common/por/internal/value_holders.h"
#include "common/por/property_holder.h"
#include "common/por/trait_holder.h"
#include "common/por/traits_holder.h"
#include "common/por/unit_holder.h"
#include "common/por/value_tree.h"

namespace {

using Por::Testing::AsArray;
using Por::Testing::AsComposite;
using Por::Testing::IntOf;
using Por::Testing::IntsOf;
using Por::Testing::PropertyNames;
using Por::Testing::StringOf;
using Strings = std::vector<std::string>;
using Ints = std::vector<int>;

// Has static storage, so even the lambdas without captures in the refusal table can call it.
Por::Construction::InMemoryUnitFactory factory;

Por::UnitPtr Int(int value) { return factory.CreateSDWord(value); }
// The length runs up to the first null character, so `text` must be a terminated, non-null
// literal.
Por::UnitPtr Text(const char16_t* text) {
  return factory.CreateString(text, std::char_traits<char16_t>::length(text));
}
Por::UnitPtr Tracked(bool* destroyed) {
  return std::make_unique<Por::Testing::TrackedUnit>(destroyed);
}

// An empty list gives an empty array. Values keep their order, because each new unit is appended.
Por::UnitPtr ArrayOf(const Ints& values) {
  Por::UnitPtr unit = factory.CreateArray();
  for (int value : values) AsArray(*unit).PushBack(Int(value));
  return unit;
}

// ---------------------------------------------------------------- composite

TEST(CompositeValueHolderTest, IteratesPropertiesInNameOrderWhateverTheInsertionOrder) {
  Por::UnitPtr unit = factory.CreateComposite();
  Por::Construction::CompositeValue& composite = AsComposite(*unit);

  // Only the first property is simply appended: "ID" has to go before "Pattern", and "Options"
  // then between the two.
  composite.Set(factory.CreateProperty("Pattern", Int(1)));
  composite.Set(factory.CreateProperty("ID", Int(2)));
  composite.Set(factory.CreateProperty("Options", Int(3)));

  EXPECT_EQ(PropertyNames(composite), (Strings{"ID", "Options", "Pattern"}));
}

TEST(CompositeValueHolderTest, SetOfAnExistingNameReplacesInPlaceAndDestroysTheOldUnit) {
  Por::UnitPtr unit = factory.CreateComposite();
  Por::Construction::CompositeValue& composite = AsComposite(*unit);
  bool oldDestroyed = false;
  composite.Set(factory.CreateProperty("Pattern", Int(1)));
  composite.Set(factory.CreateProperty("ID", Tracked(&oldDestroyed)));
  composite.Set(factory.CreateProperty("Options", Int(3)));

  // The unit that sets `oldDestroyed` belongs to the property being replaced. The flag is read
  // right after the call, so Set itself has to destroy the old unit, not leave it until the
  // composite goes.
  composite.Set(factory.CreateProperty("ID", Int(7)));

  EXPECT_TRUE(oldDestroyed);
  EXPECT_EQ(PropertyNames(composite), (Strings{"ID", "Options", "Pattern"}));
  // Starts at a value other than 7, so a processor that is never called can't pass for a correct
  // read.
  int found = 0;
  auto read = Por::MakeItemProcessor<const Por::View::Property>(
      [&](const Por::View::Property& property) { found = IntOf(property.GetUnit()); });
  EXPECT_TRUE(composite.Find("ID", read));
  EXPECT_EQ(found, 7);
}

TEST(CompositeValueHolderTest, SetKeepsNamesOrderedAndUniqueForEveryInsertionOrder) {
  // Names in order append; the rows also set a name equal to the last one,
  // names before it, prefixes and more names than the vector's first steps.
  struct Row {
    const char* description;
    Strings inserted;
    Strings expected;
  };
  // Adding 1000 gives every name four digits, "n1000" to "n1139", so text order equals numeric
  // order. With 140 names the vector has to grow past 125 slots, which takes in the change from
  // the small-block steps to doubling.
  Strings ascending;
  Strings descending;
  // Appended, not `"n" + std::to_string(...)`: g++ 12 at -O3 misreads that
  // insertion at the front as an overlapping copy (-Wrestrict).
  for (int i = 0; i < 140; ++i)
    ascending.push_back(std::string("n").append(std::to_string(1000 + i)));
  // Every name of this list sorts before all those already stored, so each Set inserts at the
  // front.
  descending.assign(ascending.rbegin(), ascending.rend());
  const Row rows[] = {
      {"ascending", {"a", "b", "c"}, {"a", "b", "c"}},
      {"descending", {"c", "b", "a"}, {"a", "b", "c"}},
      {"the last name again", {"a", "b", "b"}, {"a", "b"}},
      {"a middle name again", {"a", "b", "c", "b"}, {"a", "b", "c"}},
      {"prefixes", {"ab", "a", "abc", "a"}, {"a", "ab", "abc"}},
      {"the empty name", {"a", "", "b"}, {"", "a", "b"}},
      {"many ascending", ascending, ascending},
      {"many descending", descending, ascending},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.description);
    Por::UnitPtr unit = factory.CreateComposite();
    Por::Construction::CompositeValue& composite = AsComposite(*unit);
    for (size_t i = 0; i < row.inserted.size(); ++i) {
      // The unit holds the insertion index, which later tells which of several Sets of the same
      // name supplied it.
      composite.Set(factory.CreateProperty(Por::PropertyName(std::string_view(row.inserted[i])),
                                           Int(static_cast<int>(i))));
    }
    EXPECT_EQ(PropertyNames(composite), row.expected);
    // Every name holds the unit of its last Set.
    for (size_t i = 0; i < row.inserted.size(); ++i) {
      // Finds the last row index with the same name. For {"a", "b", "c", "b"}, index 1 gives last
      // = 3, so looking up "b" must read 3 and not 1. Each duplicate is looked up once per
      // occurrence, with the same expected result.
      size_t last = i;
      for (size_t j = i + 1; j < row.inserted.size(); ++j) {
        if (row.inserted[j] == row.inserted[i]) last = j;
      }
      // No insertion index is negative, so -1 shows that the processor was not called.
      int found = -1;
      auto read = Por::MakeItemProcessor<const Por::View::Property>(
          [&](const Por::View::Property& property) { found = IntOf(property.GetUnit()); });
      EXPECT_TRUE(composite.Find(Por::PropertyName(std::string_view(row.inserted[i])), read));
      EXPECT_EQ(found, static_cast<int>(last)) << row.inserted[i];
    }
  }
}

TEST(CompositeValueHolderTest, FindOfAMissingNameReturnsFalseWithoutCallingTheProcessor) {
  Por::UnitPtr unit = factory.CreateComposite();
  Por::Construction::CompositeValue& composite = AsComposite(*unit);
  composite.Set(factory.CreateProperty("B", Int(1)));
  composite.Set(factory.CreateProperty("D", Int(2)));
  int calls = 0;
  auto count = Por::MakeItemProcessor<const Por::View::Property>(
      [&](const Por::View::Property&) { ++calls; });

  // With "B" and "D" stored, "A" falls before the first name, "C" between the two and "E" after
  // the last. "b" differs from a stored name only in case, and the empty name sorts before
  // everything. A lookup that stops at the nearest name without comparing it for equality would
  // fail here.
  for (const char* missing : {"A", "C", "E", "b", ""}) {
    SCOPED_TRACE(missing);
    EXPECT_FALSE(composite.Find(Por::PropertyName(std::string_view(missing)), count));
  }
  EXPECT_EQ(calls, 0);
}

TEST(CompositeValueHolderTest, FindInEveryLayerPassesThePropertyAndIgnoresTheAnswer) {
  Por::UnitPtr unit = factory.CreateComposite();
  Por::Construction::CompositeValue& composite = AsComposite(*unit);
  composite.Set(factory.CreateProperty("A", Int(1)));
  composite.Set(factory.CreateProperty("B", Int(2)));
  composite.Set(factory.CreateProperty("C", Int(3)));

  // A processor's answer stops a ForEach, but for Find the result only says whether the name
  // exists. Both answers must therefore give true.
  for (bool answer : {false, true}) {
    SCOPED_TRACE(answer);
    // Fresh strings for each answer: the names are appended, so an exact "B" also proves that each
    // processor ran just once.
    std::string viewSeen, modificationSeen, constructionSeen;
    auto view =
        Por::MakeItemProcessor<const Por::View::Property>([&](const Por::View::Property& p) {
          viewSeen += p.GetName().GetText();
          return answer;
        });
    auto modification =
        Por::MakeItemProcessor<Por::Modification::Property>([&](Por::Modification::Property& p) {
          modificationSeen += p.GetName().GetText();
          return answer;
        });
    auto construction =
        Por::MakeItemProcessor<Por::Construction::Property>([&](Por::Construction::Property& p) {
          constructionSeen += p.GetName().GetText();
          return answer;
        });
    // The const reference selects the View overload of Find; the cast to the Modification
    // interface below does the same for the middle layer. All three calls reach the same object.
    const Por::View::CompositeValue& readOnly = composite;

    EXPECT_TRUE(readOnly.Find("B", view));
    EXPECT_TRUE(static_cast<Por::Modification::CompositeValue&>(composite).Find("B", modification));
    EXPECT_TRUE(composite.Find("B", construction));
    EXPECT_EQ(viewSeen, "B");
    EXPECT_EQ(modificationSeen, "B");
    EXPECT_EQ(constructionSeen, "B");
  }
}

TEST(CompositeValueHolderTest, LookupsFindEveryNameAmongManyProperties) {
  Por::UnitPtr unit = factory.CreateComposite();
  Por::Construction::CompositeValue& composite = AsComposite(*unit);
  // Insert 2, 4, ... 198 in a scrambled order; odd numbers stay missing.
  constexpr int kCount = 99;
  for (int step = 0; step < kCount; ++step) {
    // 37 and 99 share no factor, so step * 37 % 99 takes each value from 0 to 98 once and no key
    // repeats. Steps 0, 1, 2 and 3 give the keys 2, 76, 150 and 26.
    const int key = ((step * 37) % kCount + 1) * 2;
    // The offset keeps all names at four digits, "1002" to "1198"; without it "10" would sort
    // before "2" and text order would differ from key order.
    composite.Set(factory.CreateProperty(Por::PropertyName(std::to_string(1000 + key)), Int(key)));
  }

  // Runs from 1 to 199, so the missing keys include one below the smallest stored key, one above
  // the largest and one in each gap.
  for (int key = 1; key <= 2 * kCount + 1; ++key) {
    SCOPED_TRACE(key);
    int found = -1;
    auto read = Por::MakeItemProcessor<const Por::View::Property>(
        [&](const Por::View::Property& property) { found = IntOf(property.GetUnit()); });
    const bool present = composite.Find(Por::PropertyName(std::to_string(1000 + key)), read);
    EXPECT_EQ(present, key % 2 == 0);
    // For a missing key `found` must still be -1, which shows that the processor was not called.
    EXPECT_EQ(found, present ? key : -1);
  }
  const Strings names = PropertyNames(composite);
  EXPECT_EQ(names.size(), static_cast<size_t>(kCount));
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST(CompositeValueHolderTest, RemoveDestroysTheNamedPropertyAndIgnoresMissingNames) {
  Por::UnitPtr unit = factory.CreateComposite();
  Por::Construction::CompositeValue& composite = AsComposite(*unit);
  bool destroyed = false;
  composite.Set(factory.CreateProperty("A", Int(1)));
  composite.Set(factory.CreateProperty("B", Tracked(&destroyed)));
  composite.Set(factory.CreateProperty("C", Int(3)));

  // A missing name is no error: the call returns without throwing and leaves the three properties
  // as they are.
  composite.Remove("Missing");
  EXPECT_EQ(PropertyNames(composite), (Strings{"A", "B", "C"}));
  EXPECT_FALSE(destroyed);

  composite.Remove("B");
  EXPECT_EQ(PropertyNames(composite), (Strings{"A", "C"}));
  // Checked while the composite is still alive, so the removal has to destroy the unit, not merely
  // hide the property.
  EXPECT_TRUE(destroyed);
}

TEST(CompositeValueHolderTest, CursorWalksPropertiesInNameOrderAndStaysAtTheEnd) {
  Por::UnitPtr unit = factory.CreateComposite();
  Por::Construction::CompositeValue& composite = AsComposite(*unit);
  composite.Set(factory.CreateProperty("b", Int(2)));
  composite.Set(factory.CreateProperty("a", Int(1)));
  const Por::View::CompositeValue& readOnly = composite;

  Strings viewNames, constructionNames;
  // Declared outside the loop so that the finished cursor can be advanced once more below.
  auto viewCursor = readOnly.GetCursor();
  for (; viewCursor.IsValid(); viewCursor.Advance())
    viewNames.emplace_back(viewCursor.Current().GetName().GetText());
  for (auto cursor = composite.GetCursor(); cursor.IsValid(); cursor.Advance()) {
    constructionNames.emplace_back(cursor.Current().GetName().GetText());
  }
  // The cursor is already at the end. Another Advance must leave it invalid, not step past the end
  // of the properties.
  viewCursor.Advance();

  EXPECT_EQ(viewNames, (Strings{"a", "b"}));
  EXPECT_EQ(constructionNames, (Strings{"a", "b"}));
  EXPECT_FALSE(viewCursor.IsValid());
}

// ---------------------------------------------------------------- traits

std::vector<std::pair<std::string, int>> TraitList(const Por::View::Traits& traits) {
  std::vector<std::pair<std::string, int>> list;
  auto collect = Por::MakeItemProcessor<const Por::View::Trait>([&](const Por::View::Trait& trait) {
    // IntOf throws for a trait whose unit is not an int, so the list works for int traits only.
    list.emplace_back(trait.GetName().GetText(), IntOf(trait.GetUnit()));
  });
  traits.ForEach(collect);
  return list;
}

TEST(TraitsHolderTest, SetWithoutTraitsHasNoVectorAndAnswersEmpty) {
  Por::TraitsHolder traits;
  int calls = 0;
  auto count =
      Por::MakeItemProcessor<const Por::View::Trait>([&](const Por::View::Trait&) { ++calls; });

  traits.ForEach(count);
  traits.ForEachNamed("Is", count);
  const uint32_t removed = traits.Remove("Is");

  EXPECT_EQ(calls, 0);
  EXPECT_EQ(removed, 0u);
  // Neither walking the traits nor removing a name may create the vector; a unit without traits
  // doesn't pay for one.
  EXPECT_FALSE(traits.HasTraitVector());
}

TEST(TraitsHolderTest, FirstAddAllocatesTheVectorAndARefusedAddDoesNot) {
  Por::TraitsHolder traits;

  // The null trait has to be refused before the vector is created, or the check after it would
  // find one left behind by a failed call.
  EXPECT_THROW(traits.Add(nullptr), Por::ModuleError);
  EXPECT_FALSE(traits.HasTraitVector());

  traits.Add(factory.CreateTrait("Is", Int(1)));
  EXPECT_TRUE(traits.HasTraitVector());
}

TEST(TraitsHolderTest, EqualTraitIsDroppedAndSameNameWithAnotherValueIsKept) {
  Por::UnitPtr unit = factory.CreateNil();
  Por::Construction::Traits& traits = unit->GetTraits();

  traits.Add(factory.CreateTrait("Is", Text(u"B")));
  traits.Add(factory.CreateTrait("Is", Text(u"A")));
  // Name and value equal those of the trait before it, so this one is dropped. Two traits remain,
  // which is why Remove reports 2 and not 3, and they are visited as "A", "B" although "B" was
  // added first.
  traits.Add(factory.CreateTrait("Is", Text(u"A")));

  std::vector<Common::String> seen;
  auto collect = Por::MakeItemProcessor<const Por::View::Trait>(
      [&](const Por::View::Trait& trait) { seen.push_back(StringOf(trait.GetUnit())); });
  traits.ForEachNamed("Is", collect);
  EXPECT_EQ(seen, (std::vector<Common::String>{u"A", u"B"}))
      << "same-name traits not in unit order";
  EXPECT_EQ(traits.Remove("Is"), 2u);
}

TEST(TraitsHolderTest, DroppedDuplicateIsDestroyedAndTheOriginalKept) {
  Por::TraitsHolder traits;
  bool firstDestroyed = false;
  bool secondDestroyed = false;

  traits.Add(factory.CreateTrait("Marker", Tracked(&firstDestroyed)));
  // Both tracked units are nil units without traits, so the two traits compare equal. The flags
  // tell which object was kept: the newcomer is destroyed during Add, and the stored trait is not
  // replaced.
  traits.Add(factory.CreateTrait("Marker", Tracked(&secondDestroyed)));

  EXPECT_FALSE(firstDestroyed);
  EXPECT_TRUE(secondDestroyed);
}

TEST(TraitsHolderTest, TraitsOrderByNameThenByValue) {
  Por::TraitsHolder traits;
  // No pair of name and value repeats, so all six traits are kept. Names and values both arrive
  // out of order: ("b", 1) must go before the stored ("b", 2), and ("a", 2) between ("a", 1) and
  // ("a", 3).
  const std::pair<Por::PropertyName, int> additions[] = {{"b", 2}, {"a", 3}, {"b", 1},
                                                         {"a", 1}, {"c", 0}, {"a", 2}};
  for (const auto& [name, value] : additions) traits.Add(factory.CreateTrait(name, Int(value)));

  EXPECT_EQ(TraitList(traits), (std::vector<std::pair<std::string, int>>{
                                   {"a", 1}, {"a", 2}, {"a", 3}, {"b", 1}, {"b", 2}, {"c", 0}}));
}

TEST(TraitsHolderTest, RemoveDropsEveryTraitOfTheNameAndCountsThem) {
  Por::TraitsHolder traits;
  for (const char* name : {"a", "b", "c"}) {
    for (int value : {1, 2, 3})
      traits.Add(factory.CreateTrait(Por::PropertyName(std::string_view(name)), Int(value)));
  }

  // The three "b" traits lie between those of "a" and "c", so a range that is one too long or too
  // short would show up in the count or in the remaining list.
  EXPECT_EQ(traits.Remove("b"), 3u);
  EXPECT_EQ(traits.Remove("b"), 0u);
  EXPECT_EQ(traits.Remove("missing"), 0u);
  EXPECT_EQ(TraitList(traits), (std::vector<std::pair<std::string, int>>{
                                   {"a", 1}, {"a", 2}, {"a", 3}, {"c", 1}, {"c", 2}, {"c", 3}}));
}

// ---------------------------------------------------------------- arrays

TEST(ArrayValueHolderTest, PopOnAnEmptyArrayDoesNothing) {
  Por::UnitPtr unit = factory.CreateArray();
  Por::Construction::ArrayValue& array = AsArray(*unit);

  // Unlike RemoveAt, which throws for an index at the size, the pops accept an empty array. The
  // size must stay 0 and not wrap around below it.
  array.PopBack();
  array.PopFront();

  EXPECT_TRUE(array.IsEmpty());
  EXPECT_EQ(array.GetSize(), 0u);
}

TEST(ArrayValueHolderTest, EditsKeepElementOrder) {
  Por::UnitPtr unit = factory.CreateArray();
  Por::Construction::ArrayValue& array = AsArray(*unit);
  Por::UnitPtr five = Int(5);
  Por::UnitPtr seven = Int(7);

  // The four edits build {1}, {0, 1}, {0, 4, 1} and {0, 4, 1, 9}.
  array.PushBack(Int(1));
  array.PushFront(Int(0));
  array.InsertAt(1, Int(4));
  array.InsertAt(3, Int(9));  // index == size appends
  EXPECT_EQ(IntsOf(array), (Ints{0, 4, 1, 9}));

  // Passing a unit instead of a UnitPtr selects the overload that copies, so `five` and `seven`
  // keep their units and `seven` can be inserted twice.
  array.InsertAt(4, *five);  // copying form, index == size appends
  array.PushFront(*seven);
  array.PushBack(*seven);
  EXPECT_EQ(IntsOf(array), (Ints{7, 0, 4, 1, 9, 5, 7}));

  // Removes the 4, leaving {7, 0, 1, 9, 5, 7}; the two pops then take the 7 at either end.
  array.RemoveAt(2);
  array.PopFront();
  array.PopBack();
  EXPECT_EQ(IntsOf(array), (Ints{0, 1, 9, 5}));

  array.Clear();
  EXPECT_TRUE(array.IsEmpty());
}

TEST(ArrayValueHolderTest, CopyingInsertionsInsertDeepCopies) {
  Por::UnitPtr unit = ArrayOf({1, 2});
  Por::Construction::ArrayValue& array = AsArray(*unit);
  Por::UnitPtr source = Int(3);
  source->GetTraits().Add(factory.CreateTrait("T", Int(4)));

  array.PushBack(*source);
  // Changes the source after the insertion, first its value and then its trait. The array must
  // still hold 3 with trait "T", so both the value and the traits have to be copied, not shared.
  Por::Construction::Dispatch(*source, [](auto& value) {
    // The lambda is instantiated for every value type a unit can hold. The constexpr test drops
    // the call to Set(30) for the others, where it might not compile.
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>,
                                 Por::Construction::ScalarValue<int>>)
      value.Set(30);
  });
  source->GetTraits().Remove("T");

  EXPECT_EQ(IntsOf(array), (Ints{1, 2, 3}));
  auto checkTrait = Por::MakeItemProcessor<const Por::View::Unit>([&](const Por::View::Unit&
                                                                          element) {
    EXPECT_EQ(TraitList(element.GetTraits()), (std::vector<std::pair<std::string, int>>{{"T", 4}}));
  });
  const Por::View::ArrayValue& readOnly = array;
  readOnly.ProcessBack(checkTrait);
}

TEST(ArrayValueHolderTest, InsertingAnElementOfTheSameArrayCopiesItFirst) {
  Por::UnitPtr unit = ArrayOf({1, 2});
  Por::Construction::ArrayValue& array = AsArray(*unit);

  auto duplicate =
      Por::MakeItemProcessor<Por::Construction::Unit>([&](Por::Construction::Unit& element) {
        // The cast to a const view selects the copying overload; `element` is the array's own
        // second unit and stays in the array. The copy of its value 2 goes to the front, which
        // turns {1, 2} into {2, 1, 2}.
        array.InsertAt(0, static_cast<const Por::View::Unit&>(element));
      });
  array.ProcessAt(1, duplicate);

  EXPECT_EQ(IntsOf(array), (Ints{2, 1, 2}));
}

TEST(ArrayValueHolderTest, ProcessFrontBackAndAtPassTheRightElementInEveryLayer) {
  Por::UnitPtr unit = ArrayOf({10, 11, 12});
  Por::Construction::ArrayValue& array = AsArray(*unit);
  // These references name the same array through its other two interfaces, so each group of calls
  // below reaches the overload of its own layer.
  const Por::View::ArrayValue& view = array;
  Por::Modification::ArrayValue& modification = array;
  Ints seen;
  auto viewProcessor = Por::MakeItemProcessor<const Por::View::Unit>(
      [&](const Por::View::Unit& u) { seen.push_back(IntOf(u)); });
  auto modificationProcessor = Por::MakeItemProcessor<Por::Modification::Unit>(
      [&](Por::Modification::Unit& u) { seen.push_back(IntOf(u)); });
  auto constructionProcessor = Por::MakeItemProcessor<Por::Construction::Unit>(
      [&](Por::Construction::Unit& u) { seen.push_back(IntOf(u)); });

  view.ProcessFront(viewProcessor);
  view.ProcessBack(viewProcessor);
  view.ProcessAt(1, viewProcessor);
  modification.ProcessFront(modificationProcessor);
  modification.ProcessBack(modificationProcessor);
  modification.ProcessAt(1, modificationProcessor);
  array.ProcessFront(constructionProcessor);
  array.ProcessBack(constructionProcessor);
  array.ProcessAt(1, constructionProcessor);

  // Each layer visits front, back and index 1 in that order, giving 10, 12, 11 three times. The
  // middle element comes last, so a mixed-up position shows in the sequence.
  EXPECT_EQ(seen, (Ints{10, 12, 11, 10, 12, 11, 10, 12, 11}));
}

TEST(ArrayValueHolderTest, FrontAndBackOfAnEmptyArrayCallNoProcessor) {
  Por::UnitPtr unit = factory.CreateArray();
  Por::Construction::ArrayValue& array = AsArray(*unit);
  int calls = 0;
  auto count =
      Por::MakeItemProcessor<Por::Construction::Unit>([&](Por::Construction::Unit&) { ++calls; });

  array.ProcessFront(count);
  array.ProcessBack(count);

  EXPECT_EQ(calls, 0);
}

TEST(ArrayValueHolderTest, ClearDestroysEveryElement) {
  Por::UnitPtr unit = factory.CreateArray();
  Por::Construction::ArrayValue& array = AsArray(*unit);
  bool destroyed[3] = {false, false, false};
  // One flag per element, so an element that Clear fails to destroy can't be hidden by the others.
  for (bool& flag : destroyed) array.PushBack(Tracked(&flag));

  array.Clear();

  EXPECT_TRUE(destroyed[0] && destroyed[1] && destroyed[2]);
  EXPECT_EQ(array.GetSize(), 0u);
}

// An array that reports a size of its own choosing.
class MisreportingArray : public Por::ArrayValueHolder {
 public:
  size_t GetSize() const override { return reportedSize; }
  // Set by the test independently of the elements that are really stored. PushBack doesn't consult
  // it here: two elements go in while it is 0.
  size_t reportedSize = 0;
};

TEST(ArrayValueHolderTest, RangeChecksUseTheVirtualSize) {
  MisreportingArray array;
  array.PushBack(Int(1));
  array.PushBack(Int(2));
  auto ignore = Por::MakeItemProcessor<Por::Construction::Unit>([](Por::Construction::Unit&) {});

  array.reportedSize = 1;
  // The array really holds an element at index 1, but the reported size is 1, so the index is
  // refused. A check against the vector's own size would let it through.
  EXPECT_THROW(array.ProcessAt(1, ignore), Por::ModuleError);
  EXPECT_THROW(array.RemoveAt(1), Por::ModuleError);
  EXPECT_THROW(array.InsertAt(2, Int(3)), Por::ModuleError);
  // InsertAt accepts an index equal to the size, here the reported 1, while 2 was refused above.
  // The new unit lands between the two stored elements.
  array.InsertAt(1, Int(3));

  // All three elements are listed although the reported size is still 1: ForEach walks the stored
  // elements and doesn't stop at GetSize.
  EXPECT_EQ(IntsOf(array), (Ints{1, 3, 2}));
}

TEST(ArrayValueHolderTest, InsertionsAnywhereKeepTheOrderAsTheVectorGrows) {
  Por::UnitPtr unit = factory.CreateArray();
  Por::Construction::ArrayValue& array = AsArray(*unit);
  Ints expected;
  // Front, back and middle insertions, past several reallocations.
  for (int i = 0; i < 70; ++i) {
    // Cycles through front, back and middle. The first four steps insert at 0, 1, 1 and 0, giving
    // {0}, {0, 1}, {0, 2, 1} and {3, 0, 2, 1}. Seventy elements take the vector past the steps 3,
    // 7, 15, 31 and 63.
    const size_t index = i % 3 == 0 ? 0 : (i % 3 == 1 ? expected.size() : expected.size() / 2);
    array.InsertAt(index, Int(i));
    // The plain vector gets the same edits and serves as the model for the result.
    expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(index), i);
  }
  EXPECT_EQ(IntsOf(array), expected);
}

// ------------------------------------------------------------- iteration stop

TEST(HolderIterationTest, ForEachStopsAtTheFirstProcessorThatReturnsTrue) {
  Por::UnitPtr array = ArrayOf({0, 1, 2, 3});
  Por::UnitPtr composite = factory.CreateComposite();
  Por::TraitsHolder traits;
  // Each container visits its items as 0, 1, 2, 3: the array by position, the composite by the
  // names "k0" to "k3", and the traits, which share one name, by value. A single expected count
  // therefore fits all four walks.
  for (int i = 0; i < 4; ++i) {
    AsComposite(*composite)
        .Set(factory.CreateProperty(Por::PropertyName(std::string("k").append(std::to_string(i))),
                                    Int(i)));
    traits.Add(factory.CreateTrait("t", Int(i)));
  }

  for (int stopAt : {0, 2, 3, 99}) {
    SCOPED_TRACE(stopAt);
    // The matching item is itself visited, so stopAt = 2 means three calls, for 0, 1 and 2. 99
    // matches nothing and all four items are seen.
    const int expectedCalls = stopAt == 99 ? 4 : stopAt + 1;
    int unitCalls = 0, propertyCalls = 0, traitCalls = 0, namedCalls = 0;
    auto units = Por::MakeItemProcessor<const Por::View::Unit>([&](const Por::View::Unit& u) {
      ++unitCalls;
      return IntOf(u) == stopAt;
    });
    auto properties =
        Por::MakeItemProcessor<const Por::View::Property>([&](const Por::View::Property& p) {
          ++propertyCalls;
          return IntOf(p.GetUnit()) == stopAt;
        });
    auto traitsSeen =
        Por::MakeItemProcessor<const Por::View::Trait>([&](const Por::View::Trait& t) {
          ++traitCalls;
          return IntOf(t.GetUnit()) == stopAt;
        });
    auto named = Por::MakeItemProcessor<const Por::View::Trait>([&](const Por::View::Trait& t) {
      ++namedCalls;
      return IntOf(t.GetUnit()) == stopAt;
    });

    // Dereferencing the pointer gives a construction unit; the cast to a const view selects the
    // View overload, whose ForEach takes the read-only processors made above.
    AsArray(static_cast<const Por::View::Unit&>(*array)).ForEach(units);
    AsComposite(static_cast<const Por::View::Unit&>(*composite)).ForEach(properties);
    traits.ForEach(traitsSeen);
    traits.ForEachNamed("t", named);

    EXPECT_EQ(unitCalls, expectedCalls);
    EXPECT_EQ(propertyCalls, expectedCalls);
    EXPECT_EQ(traitCalls, expectedCalls);
    EXPECT_EQ(namedCalls, expectedCalls);
  }
}

// ------------------------------------------------------------- value holders

TEST(ValueHoldersTest, ScalarAndComplexValuesChangeThroughTheWriter) {
  Por::UnitPtr number = Int(7);
  Por::UnitPtr text = Text(u"before");
  const Common::String replacement = u"after";

  Por::Modification::Dispatch(*number, [](auto& value) {
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>,
                                 Por::Modification::ScalarValue<int>>)
      value.Set(9);
  });
  Por::Modification::Dispatch(*text, [&](auto& value) {
    using V = std::decay_t<decltype(value)>;
    // Set receives a reference to the very string the unit holds, so it must not clear or
    // overwrite its target before reading the argument. The later Set uses a separate string and
    // shows that the value does change.
    if constexpr (std::is_same_v<V, Por::Modification::ComplexValue<Common::String>>) {
      value.Set(value.Get());  // self-assignment changes nothing
      EXPECT_EQ(value.Get(), u"before");
      value.Set(replacement);
    }
  });

  EXPECT_EQ(IntOf(*number), 9);
  EXPECT_EQ(StringOf(*text), u"after");
}

TEST(ValueHoldersTest, ComplexGetReturnsAReferenceIntoTheUnit) {
  Por::ComplexValueHolder<Common::String> holder(Common::String(u"held"));

  // Equal addresses show that Get hands out the stored string and not a fresh copy on each call.
  EXPECT_EQ(&holder.Get(), &holder.Get());
  EXPECT_EQ(holder.Get(), u"held");
}

TEST(ValueHoldersTest, SettingAnErrorSharesTheArgumentsChain) {
  const Common::Error error(0x00FA0001, u"message", Common::MakeLineTag("test", "Set", 1));
  // The braces matter: with parentheses around Common::Error() this line would declare a function
  // instead of a variable.
  Por::ComplexValueHolder<Common::Error> holder{Common::Error()};

  holder.Set(error);

  // Compares node pointers, not contents: the stored error refers to the same chain as the
  // argument, and no node is duplicated.
  EXPECT_EQ(holder.Get().GetNode(), error.GetNode());
}

// ------------------------------------------------------------ unit holder

TEST(SafeUnitHolderTest, CopiesShareTheUnitAndTheLastOneDestroysIt) {
  bool destroyed = false;
  auto first = std::make_unique<Por::View::SafeUnitHolder>(Tracked(&destroyed));
  const Por::View::Unit* unit = &first->GetUnit();

  Por::View::SafeUnitHolder copy(*first);
  Por::View::SafeUnitHolder moved(std::move(*first));
  // Only `copy` and `moved` remain after this. Whether the move took over the pointer or shared
  // it, the use count is 2 from here on.
  first.reset();

  EXPECT_FALSE(destroyed);
  EXPECT_EQ(&copy.GetUnit(), unit);
  EXPECT_EQ(&*moved, unit);
  EXPECT_EQ(copy.GetShared().use_count(), 2);
}

// ------------------------------------------------------------ refusals

struct RefusalCase {
  const char* what;
  // Holds the call back until ExpectRefusal runs it; called while the table is being built, it
  // would throw there and end the test.
  std::function<void()> action;
  Por::Testing::ExpectedRefusal expected;
};

constexpr uint32_t kEmptyPart = 0x00FA000B;
constexpr uint32_t kOutOfRange = 0x00FA000F;

TEST(HolderRefusalTest, EveryRefusalCarriesItsCodeLineTagAndMessage) {
  Por::UnitPtr arrayUnit = ArrayOf({1, 2});
  Por::Construction::ArrayValue& array = AsArray(*arrayUnit);
  Por::UnitPtr emptyArrayUnit = factory.CreateArray();
  Por::Construction::ArrayValue& emptyArray = AsArray(*emptyArrayUnit);
  Por::UnitPtr compositeUnit = factory.CreateComposite();
  Por::Construction::CompositeValue& composite = AsComposite(*compositeUnit);
  Por::TraitsHolder traits;
  Por::UnitPtr source = Int(5);
  // One processor for each layer, because ProcessAt takes a different item type in each. They do
  // nothing, since an index out of range is refused before a processor is needed.
  auto ignoreView = Por::MakeItemProcessor<const Por::View::Unit>([](const Por::View::Unit&) {});
  auto ignoreModification =
      Por::MakeItemProcessor<Por::Modification::Unit>([](Por::Modification::Unit&) {});
  auto ignoreConstruction =
      Por::MakeItemProcessor<Por::Construction::Unit>([](Por::Construction::Unit&) {});

  // Shared by ProcessAt, RemoveAt and both forms of InsertAt: their index errors carry the tag of
  // CheckOutOfRange, not of the method called. File, function and line have to equal the thrown
  // tag exactly, because ExpectRefusal also computes the tag's code from them.
  const Por::Testing::ExpectedRefusal outOfRange{
      kOutOfRange, "common/por/array_value_holder",  "CheckOutOfRange",
      53,          Catalogue::kArrayIndexOutOfRange, true};
  // Also expected from CreateProperty, whose refusal comes from the PropertyHolder constructor.
  // CreateTrait and TraitHolder share the next entry in the same way.
  const Por::Testing::ExpectedRefusal propertyEmpty{
      kEmptyPart, "common/por/property_holder",    "PropertyHolder",
      36,         Catalogue::kPropertyWithoutUnit, true};
  const Por::Testing::ExpectedRefusal traitEmpty{
      kEmptyPart, "common/por/trait_holder", "TraitHolder", 37, Catalogue::kTraitWithoutUnit, true};
  // The limits differ by method. With two elements, ProcessAt and RemoveAt refuse index 2, but
  // InsertAt first refuses 3, because 2 would append. The empty unit is inserted at index 0, which
  // is in range, so that the missing unit is the reason for the refusal. The lambdas capture the
  // locals above by reference and run while those are alive. The last row alone expects a plain
  // Common::Error without a message.
  const RefusalCase cases[] = {
      {"PropertyHolder with an empty unit", [] { Por::PropertyHolder("p", nullptr); },
       propertyEmpty},
      {"CreateProperty with an empty unit", [] { factory.CreateProperty("p", nullptr); },
       propertyEmpty},
      {"TraitHolder with an empty unit", [] { Por::TraitHolder("t", nullptr); }, traitEmpty},
      {"CreateTrait with an empty unit", [] { factory.CreateTrait("t", nullptr); }, traitEmpty},
      {"Add of an empty trait",
       [&] { traits.Add(nullptr); },
       {kEmptyPart, "common/por/traits_holder", "Add", 109, Catalogue::kEmptyTraitAdded, true}},
      {"Set of an empty property",
       [&] { composite.Set(nullptr); },
       {kEmptyPart, "common/por/composite_value_holder", "Set", 104, Catalogue::kEmptyPropertySet,
        true}},
      {"CheckOutOfRange at the limit", [] { Por::ArrayValueHolder::CheckOutOfRange(3, 3); },
       outOfRange},
      {"View ProcessAt at the size",
       [&] { static_cast<const Por::View::ArrayValue&>(array).ProcessAt(2, ignoreView); },
       outOfRange},
      {"Modification ProcessAt at the size",
       [&] { static_cast<Por::Modification::ArrayValue&>(array).ProcessAt(2, ignoreModification); },
       outOfRange},
      {"Construction ProcessAt at the size", [&] { array.ProcessAt(2, ignoreConstruction); },
       outOfRange},
      {"RemoveAt at the size", [&] { array.RemoveAt(2); }, outOfRange},
      {"RemoveAt on an empty array", [&] { emptyArray.RemoveAt(0); }, outOfRange},
      {"copying InsertAt past the size", [&] { array.InsertAt(3, *source); }, outOfRange},
      {"owning InsertAt past the size", [&] { array.InsertAt(3, Int(1)); }, outOfRange},
      {"owning InsertAt of an empty unit",
       [&] { array.InsertAt(0, Por::UnitPtr()); },
       {kEmptyPart, "common/por/array_value_holder", "InsertAt", 60, Catalogue::kEmptyArrayElement,
        true}},
      {"PushBack of an empty unit",
       [&] { array.PushBack(Por::UnitPtr()); },
       {kEmptyPart, "common/por/array_value_holder", "PushBack", 66, Catalogue::kEmptyArrayElement,
        true}},
      {"PushFront of an empty unit",
       [&] { array.PushFront(Por::UnitPtr()); },
       {kEmptyPart, "common/por/array_value_holder", "PushFront", 72, Catalogue::kEmptyArrayElement,
        true}},
      {"SafeUnitHolder of an empty pointer",
       [] { Por::View::SafeUnitHolder holder{std::shared_ptr<const Por::View::Unit>()}; },
       {0x00FA001F, "common/por/unit_holder", "Validate", 103, 0, false}},
  };

  for (const RefusalCase& c : cases) {
    // Names the row in each failure. A fatal check in ExpectRefusal leaves only that helper, so
    // the remaining rows still run.
    SCOPED_TRACE(c.what);
    Por::Testing::ExpectRefusal(c.action, c.expected);
  }
  // Refused calls changed nothing.
  EXPECT_EQ(IntsOf(array), (Ints{1, 2}));
  EXPECT_TRUE(emptyArray.IsEmpty());
  EXPECT_TRUE(PropertyNames(composite).empty());
  // The table's Add of an empty trait is the only call made on `traits`, so a vector found here
  // would have been created before the refusal.
  EXPECT_FALSE(traits.HasTraitVector());
}

}  // namespace
