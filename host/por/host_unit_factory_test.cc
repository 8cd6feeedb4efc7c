// Tests of the host's own value-tree units, reached as the add-on reaches
// them: through GetPorViewUnitFactory and the unit interfaces only.
#include "host/por/host_unit_factory.h"

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.h"
#include "common/guid.h"
#include "common/por/array_value.h"
#include "common/por/composite_value.h"
#include "common/por/host_factory_test_support.h"
#include "common/por/item_processor.h"
#include "common/por/module_error.h"
#include "common/por/property.h"
#include "common/por/property_name.h"
#include "common/por/trait.h"
#include "common/por/traits.h"
#include "common/por/unit.h"
#include "common/por/unit_visitor_adaptor.h"
#include "common/por/value.h"
#include "common/runtime/host_libraries.h"
#include "host/por/host_unit_compare.h"

namespace {

using Por::UnitPtr;
using Por::Construction::UnitFactory;

constexpr char kFile[] = "host/por/host_unit_factory_test";

using Por::Testing::HostFactory;

// GetIf gives null for a unit of another type. Throwing then ends the test with a message instead
// of letting it go on with a null reference.
template <class Container>
Container& As(Por::Construction::Unit& unit) {
  Container* found = Por::Construction::GetIf<Container>(unit);
  if (found == nullptr) throw std::logic_error("unit of another type");
  return *found;
}

Por::Construction::ArrayValue& AsArray(Por::Construction::Unit& unit) {
  return As<Por::Construction::ArrayValue>(unit);
}
Por::Construction::CompositeValue& AsComposite(Por::Construction::Unit& unit) {
  return As<Por::Construction::CompositeValue>(unit);
}

// True when `unit` calls exactly one View handler, that of V, and the value
// there equals `expected`.
template <class V, class T>
bool Holds(const Por::View::Unit& unit, const T& expected) {
  // Counting the calls catches a unit that reports itself to no handler or to more than one.
  // `equal` stays false unless the handler of V is among them.
  int calls = 0;
  bool equal = false;
  Por::View::Dispatch(unit, [&](const auto& value) {
    ++calls;
    // The comparison is compiled only for V, because other value types may have no Get or one of a
    // type that cannot be compared with T.
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, V>) equal = value.Get() == expected;
  });
  return calls == 1 && equal;
}

// Nil has no value to compare, so the type of the handler that was called is the whole test.
bool HoldsNil(const Por::View::Unit& unit) {
  int calls = 0;
  bool nil = false;
  Por::View::Dispatch(unit, [&](const auto& value) {
    ++calls;
    nil = std::is_same_v<std::decay_t<decltype(value)>, Por::View::NilValue>;
  });
  return calls == 1 && nil;
}

uint32_t ErrorCodeOf(const Por::View::Unit& unit) {
  // Starts at 1, not at the success code, so a unit that holds no error cannot pass for one that
  // holds success.
  uint32_t code = 1;
  Por::View::Dispatch(unit, [&](const auto& value) {
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>,
                                 Por::View::ComplexValue<Common::Error>>) {
      code = value.Get().GetCode();
    }
  });
  return code;
}

// Keeps the order of the walk, so callers can check the order of the properties as well as their
// names.
std::vector<std::string> PropertyNames(const Por::View::CompositeValue& composite) {
  std::vector<std::string> names;
  auto collect =
      Por::MakeItemProcessor<const Por::View::Property>([&](const Por::View::Property& property) {
        names.emplace_back(property.GetName().GetText());
      });
  composite.ForEach(collect);
  return names;
}

// Returns null when no property has the name. The pointer leads into the composite and is good
// only while that property stays there. Most callers dereference it at once, so they must ask for
// names that exist.
const Por::View::Unit* FindUnit(const Por::View::CompositeValue& composite,
                                const Por::PropertyName& name) {
  const Por::View::Unit* unit = nullptr;
  auto keep = Por::MakeItemProcessor<const Por::View::Property>(
      [&](const Por::View::Property& property) { unit = &property.GetUnit(); });
  composite.Find(name, keep);
  return unit;
}

// ProcessAt throws for an index past the end, so the return is reached only after the processor
// has set `unit`. The reference leads into the array and ends with the element.
const Por::View::Unit& ElementAt(const Por::View::ArrayValue& array, size_t index) {
  const Por::View::Unit* unit = nullptr;
  auto keep = Por::MakeItemProcessor<const Por::View::Unit>(
      [&](const Por::View::Unit& element) { unit = &element; });
  array.ProcessAt(index, keep);
  return *unit;
}

// Elements of other types are skipped, so the result can be shorter than the array. Values are
// narrowed to unsigned, which suits the small numbers used in these tests.
std::vector<unsigned> QWordsOf(const Por::View::ArrayValue& array) {
  std::vector<unsigned> values;
  auto collect = Por::MakeItemProcessor<const Por::View::Unit>([&](const Por::View::Unit& element) {
    Por::View::Dispatch(element, [&](const auto& value) {
      if constexpr (std::is_same_v<std::decay_t<decltype(value)>,
                                   Por::View::ScalarValue<unsigned long long>>) {
        values.push_back(static_cast<unsigned>(value.Get()));
      }
    });
  });
  array.ForEach(collect);
  return values;
}

UnitPtr QWordArray(std::initializer_list<unsigned long long> values) {
  UnitPtr array = HostFactory().CreateArray();
  for (unsigned long long value : values)
    AsArray(*array).PushBack(HostFactory().CreateQWord(value));
  return array;
}

// Runs `action` and returns the code of the Por::ModuleError it throws, or 0.
template <class Action>
uint32_t RefusalCode(Action&& action) {
  // Only Por::ModuleError is caught. Another exception passes through and fails the test, so it
  // cannot be taken for a refusal.
  try {
    action();
  } catch (const Por::ModuleError& error) {
    return error.GetCode();
  }
  return 0;
}

const Common::Guid kGuid{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
const Por::Blob kBlob{0x00, 0x7F, 0xFF};
// The length of 4 is given because the text has a NUL as its second character. Measured up to the
// NUL, it would be just "t".
const Common::String kText(u"t\0x\u00E9", 4);

// {array: [1, "a"], blob, boolean, byte, composite: {inner: nil}, double,
//  dword, error, guid, nil, qword, sbyte, sdword, sqword, string, sword, word}
UnitPtr EveryType(const Common::Error& error) {
  UnitFactory& factory = HostFactory();
  UnitPtr root = factory.CreateComposite();
  auto& composite = AsComposite(*root);
  // The array and the inner composite are filled first and then moved into the root below, which
  // leaves these two pointers empty.
  UnitPtr array = factory.CreateArray();
  AsArray(*array).PushBack(factory.CreateQWord(1));
  AsArray(*array).PushBack(factory.CreateString(u"a", 1));
  UnitPtr inner = factory.CreateComposite();
  AsComposite(*inner).Set(factory.CreateProperty("inner", factory.CreateNil()));
  // The properties go in from "word" back to "array", the reverse of name order, so reading them
  // in name order shows that the composite sorts them.
  composite.Set(factory.CreateProperty("word", factory.CreateWord(65535)));
  // The numbers sit at or near the limits of their types, so a wrong width or sign would show:
  // -32768 is the lowest short, -128 the lowest signed char, and 65535 the highest unsigned short.
  composite.Set(factory.CreateProperty("sword", factory.CreateSWord(-32768)));
  composite.Set(factory.CreateProperty("string", factory.CreateString(kText.data(), kText.size())));
  composite.Set(factory.CreateProperty("sqword", factory.CreateSQWord(-(1LL << 62))));
  composite.Set(factory.CreateProperty("sdword", factory.CreateSDWord(-7)));
  composite.Set(factory.CreateProperty("sbyte", factory.CreateSByte(-128)));
  composite.Set(factory.CreateProperty("qword", factory.CreateQWord(~0ULL)));
  composite.Set(factory.CreateProperty("nil", factory.CreateNil()));
  composite.Set(factory.CreateProperty("guid", factory.CreateGuid(kGuid)));
  composite.Set(factory.CreateProperty("error", factory.CreateError(error)));
  // 4000000000 is above 2147483647, the highest signed 32-bit value, so it would turn negative if
  // it were stored as an int.
  composite.Set(factory.CreateProperty("dword", factory.CreateDWord(4000000000u)));
  composite.Set(factory.CreateProperty("double", factory.CreateDouble(-0.5)));
  composite.Set(factory.CreateProperty("composite", std::move(inner)));
  composite.Set(factory.CreateProperty("byte", factory.CreateByte(200)));
  composite.Set(factory.CreateProperty("boolean", factory.CreateBoolean(true)));
  composite.Set(factory.CreateProperty("blob", factory.CreateBlob(kBlob)));
  composite.Set(factory.CreateProperty("array", std::move(array)));
  return root;
}

TEST(HostUnitFactoryTest, ATreeOfEveryValueTypeReadsBackThroughTheViewInterfaces) {
  const Common::Error error(0xFA0001, "failed", Common::MakeLineTag(kFile, "Test", 1));
  UnitPtr root = EveryType(error);
  const Por::View::Unit& view = *root;
  const Por::View::CompositeValue& composite = AsComposite(*root);

  // The expected list is sorted, although EveryType sets the properties in the opposite order.
  EXPECT_EQ(PropertyNames(composite),
            (std::vector<std::string>{"array", "blob", "boolean", "byte", "composite", "double",
                                      "dword", "error", "guid", "nil", "qword", "sbyte", "sdword",
                                      "sqword", "string", "sword", "word"}));
  EXPECT_TRUE(HoldsNil(*FindUnit(composite, "nil")));
  EXPECT_TRUE((Holds<Por::View::ScalarValue<bool>>(*FindUnit(composite, "boolean"), true)));
  EXPECT_TRUE((Holds<Por::View::ScalarValue<unsigned char>>(*FindUnit(composite, "byte"), 200)));
  EXPECT_TRUE((Holds<Por::View::ScalarValue<signed char>>(*FindUnit(composite, "sbyte"), -128)));
  EXPECT_TRUE((Holds<Por::View::ScalarValue<unsigned short>>(*FindUnit(composite, "word"), 65535)));
  EXPECT_TRUE((Holds<Por::View::ScalarValue<short>>(*FindUnit(composite, "sword"), -32768)));
  EXPECT_TRUE(
      (Holds<Por::View::ScalarValue<unsigned int>>(*FindUnit(composite, "dword"), 4000000000u)));
  EXPECT_TRUE((Holds<Por::View::ScalarValue<int>>(*FindUnit(composite, "sdword"), -7)));
  EXPECT_TRUE(
      (Holds<Por::View::ScalarValue<unsigned long long>>(*FindUnit(composite, "qword"), ~0ULL)));
  EXPECT_TRUE(
      (Holds<Por::View::ScalarValue<long long>>(*FindUnit(composite, "sqword"), -(1LL << 62))));
  EXPECT_TRUE((Holds<Por::View::ScalarValue<double>>(*FindUnit(composite, "double"), -0.5)));
  EXPECT_TRUE((Holds<Por::View::ComplexValue<Por::Blob>>(*FindUnit(composite, "blob"), kBlob)));
  EXPECT_TRUE((Holds<Por::View::ComplexValue<Por::Guid>>(*FindUnit(composite, "guid"), kGuid)));
  EXPECT_TRUE(
      (Holds<Por::View::ComplexValue<Common::String>>(*FindUnit(composite, "string"), kText)))
      << "the whole length is copied, embedded NUL included";
  EXPECT_EQ(ErrorCodeOf(*FindUnit(composite, "error")), 0xFA0001u);

  // Counts the visits to the array handler. Without the count, a unit of another type would skip
  // the checks in the lambda and the test would still pass.
  int arrays = 0;
  Por::View::Dispatch(*FindUnit(composite, "array"), [&](const auto& value) {
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, Por::View::ArrayValue>) {
      ++arrays;
      // A failing ASSERT returns from the lambda only, which is enough to keep ElementAt from
      // asking for elements that are not there.
      ASSERT_EQ(value.GetSize(), 2u);
      EXPECT_TRUE((Holds<Por::View::ScalarValue<unsigned long long>>(ElementAt(value, 0), 1ULL)));
      EXPECT_TRUE((Holds<Por::View::ComplexValue<Common::String>>(ElementAt(value, 1),
                                                                  Common::String(u"a"))));
    }
  });
  EXPECT_EQ(arrays, 1);
  Por::View::Dispatch(*FindUnit(composite, "composite"), [&](const auto& value) {
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, Por::View::CompositeValue>) {
      EXPECT_EQ(PropertyNames(value), std::vector<std::string>{"inner"});
    }
  });
  int traits = 0;
  // The walk must not call this at all, since EveryType adds no traits to the root.
  auto count =
      Por::MakeItemProcessor<const Por::View::Trait>([&](const Por::View::Trait&) { ++traits; });
  view.GetTraits().ForEach(count);
  EXPECT_EQ(traits, 0) << "new units carry no traits";
}

TEST(HostUnitFactoryTest, ValuesChangeInPlaceThroughTheModificationInterfaces) {
  const Common::Error error(0xFA0002, "first", Common::MakeLineTag(kFile, "Test", 2));
  // The tree starts with a success error, so the code 0xFA0002 read at the end can only come from
  // the Set below.
  UnitPtr root = EveryType(Common::Success);
  Por::Modification::CompositeValue& composite = AsComposite(*root);
  // Walks the properties through the Modification interface, which gives access to units that can
  // be changed. The lambda changes the sdword, the string and the error and leaves the other types
  // alone.
  auto change = Por::MakeItemProcessor<Por::Modification::Property>(
      [&](Por::Modification::Property& property) {
        Por::Modification::Dispatch(property.GetUnit(), [&](auto& value) {
          using V = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<V, Por::Modification::ScalarValue<int>>) value.Set(41);
          if constexpr (std::is_same_v<V, Por::Modification::ComplexValue<Common::String>>)
            value.Set(u"new");
          if constexpr (std::is_same_v<V, Por::Modification::ComplexValue<Common::Error>>) {
            value.Set(error);
            value.Set(value.Get());  // setting a value to itself changes nothing
          }
        });
      });
  composite.ForEach(change);

  // The results are looked up again from the root, which shows that the walk changed the tree
  // itself and not copies of its units.
  EXPECT_TRUE((Holds<Por::View::ScalarValue<int>>(*FindUnit(composite, "sdword"), 41)));
  EXPECT_TRUE((Holds<Por::View::ComplexValue<Common::String>>(*FindUnit(composite, "string"),
                                                              Common::String(u"new"))));
  EXPECT_EQ(ErrorCodeOf(*FindUnit(composite, "error")), 0xFA0002u);
}

TEST(HostUnitFactoryTest, ErrorValuesShareTheGivenNodeChain) {
  const Common::Error error(0xFA0003, "shared", Common::MakeLineTag(kFile, "Test", 3));
  UnitPtr unit = HostFactory().CreateError(error);
  UnitPtr success = HostFactory().CreateError(Common::Success);

  // A plain pointer does not add to the node's reference count, so it leaves the counts checked
  // below as they are.
  const Common::ErrorNode* held = nullptr;
  Por::View::Dispatch(*unit, [&](const auto& value) {
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>,
                                 Por::View::ComplexValue<Common::Error>>) {
      held = value.Get().GetNode();
    }
  });
  EXPECT_EQ(held, error.GetNode());
  // One reference belongs to `error` and one to the unit. A deep copy would have left this count
  // at 1 and given the unit another node.
  EXPECT_EQ(error.GetNode()->count, 2u);
  EXPECT_EQ(ErrorCodeOf(*success), Common::kSuccessCode);
  // Destroying the unit gives back its reference, so the count falls from 2 to 1.
  unit.reset();
  EXPECT_EQ(error.GetNode()->count, 1u) << "the unit releases its reference";
}

TEST(HostUnitFactoryTest, CompositesKeepNameOrderAndReplaceInPlace) {
  UnitFactory& factory = HostFactory();
  UnitPtr unit = factory.CreateComposite();
  auto& composite = AsComposite(*unit);
  // Set in the order Pattern, ID, Options, which differs from name order, so the list below cannot
  // come from insertion order.
  composite.Set(factory.CreateProperty("Pattern", factory.CreateQWord(1)));
  composite.Set(factory.CreateProperty("ID", factory.CreateQWord(2)));
  composite.Set(factory.CreateProperty("Options", factory.CreateQWord(3)));
  EXPECT_EQ(PropertyNames(composite), (std::vector<std::string>{"ID", "Options", "Pattern"}));

  // The name exists already, so the property is replaced: there are still three names, and the
  // value under ID goes from 2 to 9.
  composite.Set(factory.CreateProperty("ID", factory.CreateQWord(9)));
  EXPECT_EQ(PropertyNames(composite), (std::vector<std::string>{"ID", "Options", "Pattern"}));
  EXPECT_TRUE(
      (Holds<Por::View::ScalarValue<unsigned long long>>(*FindUnit(composite, "ID"), 9ULL)));

  // Removing an unknown name changes nothing. Only the next call takes a property away, which
  // leaves ID and Pattern.
  composite.Remove("Missing");
  composite.Remove("Options");
  EXPECT_EQ(PropertyNames(composite), (std::vector<std::string>{"ID", "Pattern"}));
}

TEST(HostUnitFactoryTest, FindReportsPresenceWhateverTheProcessorAnswers) {
  UnitFactory& factory = HostFactory();
  UnitPtr unit = factory.CreateComposite();
  auto& composite = AsComposite(*unit);
  composite.Set(factory.CreateProperty("a", factory.CreateNil()));
  int calls = 0;
  // Returning true asks an iteration to stop. Find must not mix up this answer with its own
  // result, which says whether the name exists.
  auto stop = Por::MakeItemProcessor<const Por::View::Property>([&](const Por::View::Property&) {
    ++calls;
    return true;
  });
  const Por::View::CompositeValue& view = composite;

  // For a missing name the processor is not called, so the count stays at 0.
  EXPECT_FALSE(view.Find("b", stop));
  EXPECT_EQ(calls, 0);
  // A name built from a string_view must find the property that was stored under a literal.
  EXPECT_TRUE(view.Find(Por::PropertyName(std::string_view("a")), stop));
  EXPECT_EQ(calls, 1);
}

TEST(HostUnitFactoryTest, CursorsWalkThePropertiesInNameOrder) {
  UnitFactory& factory = HostFactory();
  UnitPtr unit = factory.CreateComposite();
  auto& composite = AsComposite(*unit);
  // The names are set out of order, so a walk that gives "abc" proves the sorting.
  for (const char* name : {"c", "a", "b"}) {
    composite.Set(
        factory.CreateProperty(Por::PropertyName(std::string_view(name)), factory.CreateNil()));
  }
  std::string seen;
  // as_const selects the read-only cursor; the loop further down uses the one that a modifiable
  // composite returns. Both must visit the same properties in the same order, so `seen` gets "abc"
  // twice.
  for (auto cursor = std::as_const(composite).GetCursor(); cursor.IsValid(); cursor.Advance()) {
    seen += cursor.Current().GetName().GetText();
  }
  // Declared outside the loop so that its state at the end can still be checked.
  auto cursor = composite.GetCursor();
  for (; cursor.IsValid(); cursor.Advance()) seen += cursor.Current().GetName().GetText();
  cursor.Advance();  // at the end: stays there

  EXPECT_EQ(seen, "abcabc");
  EXPECT_FALSE(cursor.IsValid());
}

TEST(HostUnitFactoryTest, PropertyNamesAreCopiedUnlessTheyReferToALiteral) {
  UnitFactory& factory = HostFactory();
  std::string text = "Runtime";
  // Built from a string_view, the name refers to text whose lifetime is unknown, so a property
  // that keeps it has to make a copy.
  const Por::PropertyName runtime{std::string_view(text)};
  // A static array outlives the trait made from it, as a literal would, so a pointer to it can be
  // kept.
  static constexpr char kLiteral[] = "Literal";
  Por::PropertyPtr copied = factory.CreateProperty(runtime, factory.CreateNil());
  Por::TraitPtr literal = factory.CreateTrait(kLiteral, factory.CreateNil());

  // Compares addresses, not characters: the property must have storage of its own. The two checks
  // after it compare the text and the hash, which the copy must preserve.
  EXPECT_NE(copied->GetName().GetText(), runtime.GetText());
  EXPECT_STREQ(copied->GetName().GetText(), "Runtime");
  EXPECT_EQ(copied->GetName().GetHash(), runtime.GetHash());
  // The same address on both sides shows that the literal was not copied.
  EXPECT_EQ(literal->GetName().GetText(), kLiteral);
}

TEST(HostUnitFactoryTest, TraitsAreOrderedByNameThenUnitAndEqualOnesAreDropped) {
  UnitFactory& factory = HostFactory();
  UnitPtr unit = factory.CreateNil();
  Por::Construction::Traits& traits = unit->GetTraits();
  // Four traits are added and three remain: As, then Is with "A", then Is with "B". The second Is
  // with "A" equals one that is already there and is dropped.
  traits.Add(factory.CreateTrait("Is", factory.CreateString(u"B", 1)));
  traits.Add(factory.CreateTrait("Is", factory.CreateString(u"A", 1)));
  traits.Add(factory.CreateTrait("Is", factory.CreateString(u"A", 1)));
  traits.Add(factory.CreateTrait("As", factory.CreateNil()));

  std::string all;
  auto name = Por::MakeItemProcessor<const Por::View::Trait>(
      [&](const Por::View::Trait& trait) { all += trait.GetName().GetText(); });
  // "AsIsIs" shows the order by name and also that the duplicate is gone; with it there would be a
  // third "Is".
  std::as_const(*unit).GetTraits().ForEach(name);
  Common::String named;
  auto text = Por::MakeItemProcessor<const Por::View::Trait>([&](const Por::View::Trait& trait) {
    Por::View::Dispatch(trait.GetUnit(), [&](const auto& value) {
      if constexpr (std::is_same_v<std::decay_t<decltype(value)>,
                                   Por::View::ComplexValue<Common::String>>) {
        named += value.Get();
      }
    });
  });
  // Visits only the traits with this name, in the order of their units. "A" therefore comes before
  // "B" although it was added later.
  traits.ForEachNamed("Is", text);

  EXPECT_EQ(all, "AsIsIs");
  EXPECT_EQ(named, u"AB");
  // Remove takes away the traits of that name together and returns how many there were, so a
  // second call finds none.
  EXPECT_EQ(traits.Remove("Is"), 2u);
  EXPECT_EQ(traits.Remove("Is"), 0u);
  EXPECT_EQ(traits.Remove("Missing"), 0u);
}

TEST(HostUnitFactoryTest, IterationsStopAtTheFirstProcessorThatAsksTo) {
  UnitFactory& factory = HostFactory();
  UnitPtr array = QWordArray({1, 2, 3});
  UnitPtr composite = factory.CreateComposite();
  for (const char* name : {"a", "b", "c"}) {
    AsComposite(*composite)
        .Set(
            factory.CreateProperty(Por::PropertyName(std::string_view(name)), factory.CreateNil()));
    composite->GetTraits().Add(
        factory.CreateTrait(Por::PropertyName(std::string_view(name)), factory.CreateNil()));
  }
  int units = 0;
  int properties = 0;
  int traits = 0;
  // Each processor returns false for the first item and true for the second. A walk that ignored
  // the answer would go on to the third item and leave the counter at 3.
  auto unitStop = Por::MakeItemProcessor<const Por::View::Unit>(
      [&](const Por::View::Unit&) { return ++units == 2; });
  auto propertyStop = Por::MakeItemProcessor<const Por::View::Property>(
      [&](const Por::View::Property&) { return ++properties == 2; });
  auto traitStop = Por::MakeItemProcessor<const Por::View::Trait>(
      [&](const Por::View::Trait&) { return ++traits == 2; });

  // as_const selects the read-only walks, which are the ones these processors fit.
  std::as_const(AsArray(*array)).ForEach(unitStop);
  std::as_const(AsComposite(*composite)).ForEach(propertyStop);
  std::as_const(*composite).GetTraits().ForEach(traitStop);

  EXPECT_EQ(units, 2);
  EXPECT_EQ(properties, 2);
  EXPECT_EQ(traits, 2);
}

TEST(HostUnitFactoryTest, ArraysEditAtBothEndsAndAtAnIndex) {
  UnitPtr unit = QWordArray({2});
  auto& array = AsArray(*unit);
  // From [2] the calls give [1, 2], then [1, 2, 4] by inserting at the size, and then [1, 2, 3,
  // 4], because inserting at index 2 moves the 4 back.
  array.PushFront(HostFactory().CreateQWord(1));
  array.InsertAt(array.GetSize(), HostFactory().CreateQWord(4));  // the size appends
  array.InsertAt(2, HostFactory().CreateQWord(3));
  EXPECT_EQ(QWordsOf(array), (std::vector<unsigned>{1, 2, 3, 4}));

  std::vector<unsigned> ends;
  auto keep = Por::MakeItemProcessor<const Por::View::Unit>([&](const Por::View::Unit& element) {
    Por::View::Dispatch(element, [&](const auto& value) {
      if constexpr (std::is_same_v<std::decay_t<decltype(value)>,
                                   Por::View::ScalarValue<unsigned long long>>) {
        ends.push_back(static_cast<unsigned>(value.Get()));
      }
    });
  });
  // One processor serves both calls and collects the first element and then the last, 1 and 4.
  std::as_const(array).ProcessFront(keep);
  std::as_const(array).ProcessBack(keep);
  EXPECT_EQ(ends, (std::vector<unsigned>{1, 4}));

  // Removing index 1 takes out the 2 and leaves [1, 3, 4]. The two pops then take the 1 and the 4,
  // so [3] remains.
  array.RemoveAt(1);
  array.PopFront();
  array.PopBack();
  EXPECT_EQ(QWordsOf(array), std::vector<unsigned>{3});

  array.Clear();
  EXPECT_TRUE(array.IsEmpty());
  array.PopBack();
  array.PopFront();
  EXPECT_EQ(array.GetSize(), 0u) << "popping an empty array does nothing";
}

TEST(HostUnitFactoryTest, ReadOnlyInsertionsStoreIndependentDeepCopies) {
  UnitFactory& factory = HostFactory();
  // The source has a property that holds an array, and a trait on top. A copy that missed one of
  // these levels would not be equal to it.
  UnitPtr source = factory.CreateComposite();
  AsComposite(*source).Set(factory.CreateProperty("list", QWordArray({1, 2})));
  source->GetTraits().Add(factory.CreateTrait("Marked", factory.CreateBoolean(true)));
  UnitPtr unit = factory.CreateArray();
  auto& array = AsArray(*unit);
  // Through this interface an insertion takes a unit to read and stores a copy of it. The
  // overloads that take a UnitPtr store the given unit itself.
  Por::Modification::ArrayValue& modifiable = array;

  modifiable.PushBack(*source);
  modifiable.PushFront(*source);
  // Inserts between the two copies already there, so the three ways of inserting a copy are each
  // used once.
  modifiable.InsertAt(1, *source);
  ASSERT_EQ(array.GetSize(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Rules out that the array holds the source itself, which would make the equality check below
    // trivially true.
    EXPECT_NE(&ElementAt(array, i), source.get());
    EXPECT_TRUE(PorHost::AreUnitsEqual(ElementAt(array, i), *source))
        << "value and traits are copied";
  }
  // The source loses its trait after the copying. The copy must still have its own, so the two are
  // no longer equal.
  source->GetTraits().Remove("Marked");
  EXPECT_FALSE(PorHost::AreUnitsEqual(ElementAt(array, 0), *source)) << "the copy shares nothing";
}

TEST(HostUnitFactoryTest, ArrayIndexesPastTheEndAreRefusedWithoutChange) {
  // With two elements, index 2 is the first one refused for reading and removing. For inserting it
  // is 3, because an insertion at the size appends.
  UnitPtr unit = QWordArray({1, 2});
  auto& array = AsArray(*unit);
  const UnitPtr source = HostFactory().CreateNil();
  // ProcessAt exists in three interfaces, and each takes a processor for its own kind of unit, so
  // three processors are needed. They do nothing, since they are not meant to be reached.
  auto ignore = Por::MakeItemProcessor<const Por::View::Unit>([](const Por::View::Unit&) {});
  auto ignoreModifiable =
      Por::MakeItemProcessor<Por::Modification::Unit>([](Por::Modification::Unit&) {});
  auto ignoreConstructible =
      Por::MakeItemProcessor<Por::Construction::Unit>([](Por::Construction::Unit&) {});
  struct Case {
    const char* name;
    std::function<void()> action;
  } cases[] = {
      {"View ProcessAt at the size", [&] { std::as_const(array).ProcessAt(2, ignore); }},
      {"Modification ProcessAt at the size",
       [&] { static_cast<Por::Modification::ArrayValue&>(array).ProcessAt(2, ignoreModifiable); }},
      {"Construction ProcessAt at the size", [&] { array.ProcessAt(2, ignoreConstructible); }},
      {"RemoveAt at the size", [&] { array.RemoveAt(2); }},
      {"owned InsertAt past the size", [&] { array.InsertAt(3, HostFactory().CreateNil()); }},
      {"copying InsertAt past the size", [&] { array.InsertAt(3, *source); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RefusalCode(c.action), 0xFA000Fu);
    // The cases share one array, so this check shows that a refused call changed nothing and also
    // that the next case starts from [1, 2].
    EXPECT_EQ(QWordsOf(array), (std::vector<unsigned>{1, 2}));
  }
  // An empty array has no valid index, so even 0 is refused.
  UnitPtr empty = HostFactory().CreateArray();
  EXPECT_EQ(RefusalCode([&] { AsArray(*empty).RemoveAt(0); }), 0xFA000Fu);
}

TEST(HostUnitFactoryTest, EmptyPartsAreRefusedWithHostErrors) {
  UnitFactory& factory = HostFactory();
  // The cases below share this empty composite and the array of one element. Their contents are
  // checked again after the loop.
  UnitPtr composite = factory.CreateComposite();
  UnitPtr array = QWordArray({1});
  struct Case {
    const char* name;
    std::function<void()> action;
  } cases[] = {
      {"CreateProperty", [&] { factory.CreateProperty("a", nullptr); }},
      {"CreateTrait", [&] { factory.CreateTrait("a", nullptr); }},
      {"Set", [&] { AsComposite(*composite).Set(nullptr); }},
      {"Add", [&] { composite->GetTraits().Add(nullptr); }},
      {"PushBack", [&] { AsArray(*array).PushBack(UnitPtr()); }},
      {"PushFront", [&] { AsArray(*array).PushFront(UnitPtr()); }},
      {"InsertAt", [&] { AsArray(*array).InsertAt(0, UnitPtr()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.action();
      // Reached only when the action returns normally, so a null that is accepted without
      // complaint counts as a failure.
      ADD_FAILURE() << "not refused";
    } catch (const Por::ModuleError& error) {
      EXPECT_EQ(error.GetCode(), 0xFA000Bu);
      // The error is read through its node's own operation table, so the module name comes from
      // the code that made the node.
      const Common::ErrorNode* node = error.GetNode();
      EXPECT_STREQ(node->ops->GetNarrowParameter(node, "$module"), "libpor")
          << "made by the host's own nodes";
      EXPECT_FALSE(error.GetMessage().empty());
    }
  }
  // No refused part may leave a trace: the composite still has no properties and the array still
  // has its one element.
  EXPECT_TRUE(PropertyNames(AsComposite(*composite)).empty());
  EXPECT_EQ(AsArray(*array).GetSize(), 1u);
}

TEST(HostUnitFactoryTest, StringsMayBeMadeFromNoText) {
  // A null pointer is allowed because the length is 0. The result is a string unit with empty
  // text, not a nil unit.
  UnitPtr unit = HostFactory().CreateString(nullptr, 0);
  EXPECT_TRUE((Holds<Por::View::ComplexValue<Common::String>>(*unit, Common::String())));
}

TEST(HostUnitFactoryTest, ConcurrentFirstUsesShareOneFactory) {
  // Run alone in its process (one test per process under ctest), so the
  // threads race for the creation itself.
  constexpr int kThreads = 4;
  // Each thread writes only the slot of its own index, so the array needs no lock.
  UnitFactory* seen[kThreads] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // `i` is captured by value because the loop changes it while the threads run. `seen` can be
    // captured by reference, since the threads are joined before it goes out of scope.
    threads.emplace_back([&seen, i] {
      GetPorViewUnitFactory(&seen[i]);
      // Uses the factory right away, so a thread that got it before its construction was complete
      // would have a chance to fail here.
      UnitPtr unit = seen[i]->CreateQWord(static_cast<unsigned long long>(i));
    });
  }
  // Joining comes before the reads below; without it they would race with the threads that fill
  // the slots.
  for (std::thread& thread : threads) thread.join();
  for (UnitFactory* factory : seen) EXPECT_EQ(factory, seen[0]);
  // If no thread had received a factory, the slots would be equal because they would all be null.
  // This check excludes that.
  EXPECT_NE(seen[0], nullptr);
}

}  // namespace
