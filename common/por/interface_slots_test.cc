// Binary layout of the value-tree interfaces, seen the way a separately
// built host sees them: every operation is reached by its position in the
// table of virtual operations, never by name.
//
// Slots are counted from 1; the destructor pair is slots 1 and 2, so the
// first listed operation of an interface is slot 3, and a derived layer's
// first operation comes right after the last slot of its base.
//
// Three kinds of check:
//  - declared slots: the pointer-to-member of each declared operation names
//    its table slot (see DeclaredSlot), so the headers are checked to put
//    every operation, layer after layer, at its listed slot;
//  - table lengths: each interface's table ends after its last listed slot
//    (see TableLength), so no interface has an extra virtual operation;
//  - calls by slot: each operation is called through its slot on real
//    objects of the in-memory factory and of the host's factory (libpor.so)
//    and its result or effect is checked.
//
// Destructor slots are called where an object is destroyed on its own:
// units, properties and traits (slot 2, the deleting destructor), visitors
// and item processors (slots 1 and 2). Values and trait sets are parts of
// their unit and are never destroyed alone; for them the table lengths and
// the first operation at slot 3 pin the destructor pair to slots 1 and 2.
//
// The container interfaces (arrays, composites and their cursors,
// properties, traits and trait sets) are in interface_slots_containers_test.cc.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <new>
#include <typeinfo>
#include <utility>
#include <vector>

#include "common/por/interface_slots_test_support.h"

namespace Por::Testing::Slots {
namespace {

// ---------------------------------------------------------------------------
// Technique and table lengths.

class ProbeProcessor : public ItemProcessor<const V::Unit> {
 public:
  bool Process(const V::Unit&) override { return true; }
  virtual int Extra() { return 77; }
};

TEST(InterfaceSlotsTest, DeclaredSlotsAgreeWithTheTableOfALiveObject) {
  // The technique behind every table-length check, tried on a live object:
  // the derived class's own operation sits right after the interface's
  // entries, where both the pointer-to-member and a call by slot find it.
  ProbeProcessor probe;
  EXPECT_EQ(DeclaredSlotOf(&ProbeProcessor::Extra), 4u);
  EXPECT_EQ(DeclaredSlotOf(&ProbeProcessor::Process), 3u);
  EXPECT_EQ(TableLength<ItemProcessor<const V::Unit>>(), 3u);
  EXPECT_EQ(CallSlot<int>(&probe, 4), 77);
}

struct LengthRow {
  const char* interface;
  size_t length;
  size_t expected;
};

// Adds a row for each nil, scalar and complex value interface of a layer:
// nil values have the destructor pair only, the others `valueLength`
// entries. Arrays and composites have rows of their own.
template <class... Values>
void AddValueLengths(std::vector<LengthRow>& rows, size_t valueLength, TypeList<Values...>) {
  auto add = [&](auto* value) {
    using Value = std::remove_pointer_t<decltype(value)>;
    constexpr Por::ValueTypeIndex index = Por::Util::Detail::InterfaceIndex<Value>;
    if constexpr (index != Por::kArrayIndex && index != Por::kCompositeIndex) {
      rows.push_back(
          {typeid(Value).name(), TableLength<Value>(), index == Por::kNilIndex ? 2 : valueLength});
    }
  };
  (add(static_cast<Values*>(nullptr)), ...);
}

template <class T>
void AddItemProcessorLength(std::vector<LengthRow>& rows) {
  rows.push_back({typeid(ItemProcessor<T>).name(), TableLength<ItemProcessor<T>>(), 3});
}

TEST(InterfaceSlotsTest, EveryInterfaceEndsAfterItsLastListedOperation) {
  std::vector<LengthRow> rows = {
      {"View::Unit", TableLength<V::Unit>(), 4},
      {"Modification::Unit", TableLength<M::Unit>(), 5},
      {"Construction::Unit", TableLength<C::Unit>(), 7},
      {"View::ArrayValue", TableLength<V::ArrayValue>(), 8},
      {"Modification::ArrayValue", TableLength<M::ArrayValue>(), 19},
      {"Construction::ArrayValue", TableLength<C::ArrayValue>(), 26},
      {"View::CompositeValue", TableLength<V::CompositeValue>(), 5},
      {"Modification::CompositeValue", TableLength<M::CompositeValue>(), 7},
      {"Construction::CompositeValue", TableLength<C::CompositeValue>(), 12},
      {"View::Property", TableLength<V::Property>(), 4},
      {"Modification::Property", TableLength<M::Property>(), 5},
      {"Construction::Property (covariant GetUnit adds no slot)", TableLength<C::Property>(), 5},
      {"View::Trait", TableLength<V::Trait>(), 4},
      {"View::Traits", TableLength<V::Traits>(), 4},
      {"Modification::Traits", TableLength<M::Traits>(), 4},
      {"Construction::Traits", TableLength<C::Traits>(), 6},
      {"View::UnitReader", TableLength<V::UnitReader>(), 19},
      {"Modification::UnitWriter", TableLength<M::UnitWriter>(), 19},
      {"Construction::UnitBuilder", TableLength<C::UnitBuilder>(), 19},
      {"View::NullVisitor", TableLength<V::NullVisitor>(), 19},
      {"Construction::NullVisitor", TableLength<C::NullVisitor>(), 19},
      {"Construction::UnitFactory", TableLength<C::UnitFactory>(), 21},
  };
  // Get in the View layer, Set in the Modification layer, nothing added in
  // the Construction layer.
  AddValueLengths(rows, 3, ViewValues{});
  AddValueLengths(rows, 4, ModificationValues{});
  AddValueLengths(rows, 4, ConstructionValues{});
  AddItemProcessorLength<const V::Unit>(rows);
  AddItemProcessorLength<M::Unit>(rows);
  AddItemProcessorLength<C::Unit>(rows);
  AddItemProcessorLength<const V::Property>(rows);
  AddItemProcessorLength<M::Property>(rows);
  AddItemProcessorLength<C::Property>(rows);
  AddItemProcessorLength<const V::Trait>(rows);
  ASSERT_EQ(rows.size(), 22u + 15u * 3u + 7u);
  for (const LengthRow& row : rows) {
    SCOPED_TRACE(row.interface);
    EXPECT_EQ(row.length, row.expected);
  }
}

// ---------------------------------------------------------------------------
// Layers share one object.

TEST(InterfaceSlotsTest, TheLayersOfEveryPartAreOneObjectWithOneTable) {
  // A Construction pointer and its Modification and View bases hold one
  // address, so all three read one table, in which the base layers' slots
  // come first (their lengths and declared slots are checked elsewhere).
  for (const NamedFactory& named : Factories()) {
    SCOPED_TRACE(named.name);
    C::UnitFactory& factory = *named.factory;
    UnitPtr array = factory.CreateArray();
    UnitPtr composite = factory.CreateComposite();
    UnitPtr number = factory.CreateSDWord(1);
    UnitPtr text = factory.CreateString(u"x", 1);
    C::Unit* unit = number.get();
    EXPECT_EQ(static_cast<const void*>(static_cast<M::Unit*>(unit)), unit);
    EXPECT_EQ(static_cast<const void*>(static_cast<V::Unit*>(unit)), unit);
    C::ArrayValue& arrayValue = C::Get<C::ArrayValue>(*array);
    EXPECT_EQ(static_cast<const void*>(static_cast<V::ArrayValue*>(&arrayValue)), &arrayValue);
    EXPECT_EQ(static_cast<const void*>(static_cast<M::ArrayValue*>(&arrayValue)), &arrayValue);
    C::CompositeValue& compositeValue = C::Get<C::CompositeValue>(*composite);
    EXPECT_EQ(static_cast<const void*>(static_cast<V::CompositeValue*>(&compositeValue)),
              &compositeValue);
    C::ScalarValue<int>& scalar = C::Get<C::ScalarValue<int>>(*number);
    EXPECT_EQ(static_cast<const void*>(static_cast<V::ScalarValue<int>*>(&scalar)), &scalar);
    C::ComplexValue<Common::String>& complex = C::Get<C::ComplexValue<Common::String>>(*text);
    EXPECT_EQ(static_cast<const void*>(static_cast<V::ComplexValue<Common::String>*>(&complex)),
              &complex);
    C::Traits& traits = number->GetTraits();
    EXPECT_EQ(static_cast<const void*>(static_cast<V::Traits*>(&traits)), &traits);
    EXPECT_EQ(static_cast<const void*>(&std::as_const(*number).GetTraits()), &traits);
    PropertyPtr property = factory.CreateProperty("P", factory.CreateNil());
    EXPECT_EQ(static_cast<const void*>(static_cast<V::Property*>(property.get())), property.get());
  }
}

// ---------------------------------------------------------------------------
// Unit factory.

TEST(InterfaceSlotsTest, TheHostLibraryHandsOutAFactory) {
  C::UnitFactory* host = nullptr;
  GetPorViewUnitFactory(&host);
  EXPECT_NE(host, nullptr);
}

template <class Value, class Expected>
std::function<void(C::Unit&)> ExpectValue(Expected expected) {
  return [expected](C::Unit& unit) { EXPECT_EQ(C::Get<Value>(unit).Get(), expected); };
}

TEST(InterfaceSlotsTest, FactoryCreationSlotsFollowTheTypeOrder) {
  struct Row {
    size_t slot;
    const char* operation;
    size_t declared;
    std::function<UnitPtr(const C::UnitFactory*)> create;
    Por::ValueTypeIndex index;
    std::function<void(C::Unit&)> check;
  };
  static const Por::Blob kBlob{1, 0, 255};
  static const Por::Guid kGuid{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  static const char16_t kText[] = u"ab\0cd";  // length 4 stops before "d"
  static const Common::Error kError = MakeFailure(0x00FA0042, "made by slot");
  using F = C::UnitFactory;
  const std::vector<Row> rows = {
      {3, "CreateNil", DeclaredSlot(&F::CreateNil),
       [](const F* f) { return CallMemoryResultSlot<UnitPtr>(f, 3); }, Por::kNilIndex, nullptr},
      {4, "CreateBoolean", DeclaredSlot(&F::CreateBoolean),
       [](const F* f) { return CallMemoryResultSlot<UnitPtr>(f, 4, true); }, Por::kBooleanIndex,
       ExpectValue<C::ScalarValue<bool>>(true)},
      {5, "CreateByte", DeclaredSlot(&F::CreateByte),
       [](const F* f) {
         return CallMemoryResultSlot<UnitPtr>(f, 5, static_cast<unsigned char>(0xFE));
       },
       Por::kByteIndex,
       ExpectValue<C::ScalarValue<unsigned char>>(static_cast<unsigned char>(0xFE))},
      {6, "CreateSByte", DeclaredSlot(&F::CreateSByte),
       [](const F* f) { return CallMemoryResultSlot<UnitPtr>(f, 6, static_cast<signed char>(-5)); },
       Por::kSByteIndex, ExpectValue<C::ScalarValue<signed char>>(static_cast<signed char>(-5))},
      {7, "CreateWord", DeclaredSlot(&F::CreateWord),
       [](const F* f) {
         return CallMemoryResultSlot<UnitPtr>(f, 7, static_cast<unsigned short>(0xFFFE));
       },
       Por::kWordIndex,
       ExpectValue<C::ScalarValue<unsigned short>>(static_cast<unsigned short>(0xFFFE))},
      {8, "CreateSWord", DeclaredSlot(&F::CreateSWord),
       [](const F* f) { return CallMemoryResultSlot<UnitPtr>(f, 8, static_cast<short>(-300)); },
       Por::kSWordIndex, ExpectValue<C::ScalarValue<short>>(static_cast<short>(-300))},
      {9, "CreateDWord", DeclaredSlot(&F::CreateDWord),
       [](const F* f) { return CallMemoryResultSlot<UnitPtr>(f, 9, 0xFFFFFFFEu); },
       Por::kDWordIndex, ExpectValue<C::ScalarValue<unsigned int>>(0xFFFFFFFEu)},
      {10, "CreateSDWord", DeclaredSlot(&F::CreateSDWord),
       [](const F* f) { return CallMemoryResultSlot<UnitPtr>(f, 10, -70000); }, Por::kSDWordIndex,
       ExpectValue<C::ScalarValue<int>>(-70000)},
      {11, "CreateQWord", DeclaredSlot(&F::CreateQWord),
       [](const F* f) { return CallMemoryResultSlot<UnitPtr>(f, 11, 0xFFFFFFFFFFFFFFFEull); },
       Por::kQWordIndex, ExpectValue<C::ScalarValue<unsigned long long>>(0xFFFFFFFFFFFFFFFEull)},
      {12, "CreateSQWord", DeclaredSlot(&F::CreateSQWord),
       [](const F* f) { return CallMemoryResultSlot<UnitPtr>(f, 12, -5000000000ll); },
       Por::kSQWordIndex, ExpectValue<C::ScalarValue<long long>>(-5000000000ll)},
      {13, "CreateDouble", DeclaredSlot(&F::CreateDouble),
       [](const F* f) { return CallMemoryResultSlot<UnitPtr>(f, 13, 2.5); }, Por::kDoubleIndex,
       ExpectValue<C::ScalarValue<double>>(2.5)},
      {14, "CreateBlob", DeclaredSlot(&F::CreateBlob),
       [](const F* f) { return CallMemoryResultSlot<UnitPtr>(f, 14, &kBlob); }, Por::kBlobIndex,
       [](C::Unit& unit) {
         const Por::Blob& held = C::Get<C::ComplexValue<Por::Blob>>(unit).Get();
         EXPECT_EQ(held, kBlob);
         EXPECT_NE(&held, &kBlob) << "copied";
       }},
      {15, "CreateGuid", DeclaredSlot(&F::CreateGuid),
       [](const F* f) { return CallMemoryResultSlot<UnitPtr>(f, 15, &kGuid); }, Por::kGuidIndex,
       [](C::Unit& unit) { EXPECT_TRUE(C::Get<C::ComplexValue<Por::Guid>>(unit).Get() == kGuid); }},
      {16, "CreateString", DeclaredSlot(&F::CreateString),
       [](const F* f) { return CallMemoryResultSlot<UnitPtr>(f, 16, kText, size_t{4}); },
       Por::kStringIndex,
       [](C::Unit& unit) {
         const Common::String& held = C::Get<C::ComplexValue<Common::String>>(unit).Get();
         EXPECT_EQ(held, Common::String(kText, 4));
         EXPECT_NE(static_cast<const void*>(held.data()), static_cast<const void*>(kText))
             << "copied";
       }},
      {17, "CreateError", DeclaredSlot(&F::CreateError),
       [](const F* f) { return CallMemoryResultSlot<UnitPtr>(f, 17, &kError); }, Por::kErrorIndex,
       [](C::Unit& unit) {
         const Common::Error& held = C::Get<C::ComplexValue<Common::Error>>(unit).Get();
         EXPECT_EQ(held.GetCode(), 0x00FA0042u);
         EXPECT_EQ(held.GetMessage(), u"made by slot");
       }},
      {18, "CreateArray", DeclaredSlot(&F::CreateArray),
       [](const F* f) { return CallMemoryResultSlot<UnitPtr>(f, 18); }, Por::kArrayIndex,
       [](C::Unit& unit) { EXPECT_TRUE(C::Get<C::ArrayValue>(unit).IsEmpty()); }},
      {19, "CreateComposite", DeclaredSlot(&F::CreateComposite),
       [](const F* f) { return CallMemoryResultSlot<UnitPtr>(f, 19); }, Por::kCompositeIndex,
       [](C::Unit& unit) { EXPECT_TRUE(NamesOf(C::Get<C::CompositeValue>(unit)).empty()); }},
  };
  for (const NamedFactory& named : Factories()) {
    SCOPED_TRACE(named.name);
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << "slot " << row.slot << " " << row.operation);
      EXPECT_EQ(row.declared, row.slot);
      UnitPtr unit = row.create(named.factory);
      ASSERT_NE(unit.get(), nullptr);
      EXPECT_EQ(Por::Util::GetValueTypeIndex(*unit), row.index);
      EXPECT_TRUE(TraitNamesOf(std::as_const(*unit).GetTraits()).empty())
          << "starts without traits";
      if (row.check) row.check(*unit);
    }
  }
}

TEST(InterfaceSlotsTest, FactoryTraitAndPropertySlotsFollowTheCreations) {
  using F = C::UnitFactory;
  RunRows({
      {20, "CreateTrait", DeclaredSlot(&F::CreateTrait),
       [](C::UnitFactory& factory) {
         const PropertyName name("Marker");
         UnitPtr unit = factory.CreateSDWord(5);
         const C::Unit* given = unit.get();
         TraitPtr trait = CallMemoryResultSlot<TraitPtr>(&factory, 20, &name, &unit);
         ASSERT_NE(trait.get(), nullptr);
         EXPECT_EQ(unit.get(), nullptr) << "the trait took the unit";
         EXPECT_STREQ(trait->GetName().GetText(), "Marker");
         EXPECT_EQ(&trait->GetUnit(), given);
       }},
      {21, "CreateProperty", DeclaredSlot(&F::CreateProperty),
       [](C::UnitFactory& factory) {
         const PropertyName name("Count");
         UnitPtr unit = factory.CreateSDWord(6);
         const C::Unit* given = unit.get();
         PropertyPtr property = CallMemoryResultSlot<PropertyPtr>(&factory, 21, &name, &unit);
         ASSERT_NE(property.get(), nullptr);
         EXPECT_EQ(unit.get(), nullptr) << "the property took the unit";
         EXPECT_STREQ(property->GetName().GetText(), "Count");
         EXPECT_EQ(&property->GetUnit(), given);
       }},
  });
}

// ---------------------------------------------------------------------------
// Units.

TEST(InterfaceSlotsTest, UnitSlotsCallTheHandlerOfTheirTypeInEachLayer) {
  using ReaderAccept = void(V::UnitReader&) const;
  using WriterAccept = void(M::UnitWriter&);
  using BuilderAccept = void(C::UnitBuilder&);
  EXPECT_EQ((DeclaredSlot<V::Unit, ReaderAccept>(&V::Unit::Accept)), 3u);
  EXPECT_EQ((DeclaredSlot<V::Unit, const V::Traits&() const>(&V::Unit::GetTraits)), 4u);
  EXPECT_EQ((DeclaredSlot<M::Unit, WriterAccept>(&M::Unit::Accept)), 5u);
  EXPECT_EQ((DeclaredSlot<C::Unit, BuilderAccept>(&C::Unit::Accept)), 6u);
  EXPECT_EQ((DeclaredSlot<C::Unit, C::Traits&()>(&C::Unit::GetTraits)), 7u);
  for (const NamedFactory& named : Factories()) {
    SCOPED_TRACE(named.name);
    for (Por::ValueTypeIndex index = 0; index < Por::kValueTypeCount; ++index) {
      SCOPED_TRACE(testing::Message() << "type " << index);
      UnitPtr unit = MakeUnitOfType(*named.factory, index);
      const C::Unit* object = unit.get();
      // The value each layer hands out, found with ordinary calls.
      Visited viewValue, writerValue, builderValue;
      V::Dispatch(*unit, VisitRecorder{&viewValue});
      M::Dispatch(*unit, VisitRecorder{&writerValue});
      C::Dispatch(*unit, VisitRecorder{&builderValue});

      Visited read;
      V::Detail::UnitVisitorAdaptor<VisitRecorder> reader(VisitRecorder{&read});
      CallSlot<void>(object, 3, static_cast<V::UnitReader*>(&reader));
      EXPECT_EQ(read.index, index);
      EXPECT_EQ(read.calls, 1);
      EXPECT_EQ(read.value, viewValue.value);

      EXPECT_EQ(CallSlot<const V::Traits*>(object, 4), &std::as_const(*unit).GetTraits());

      Visited written;
      M::Detail::UnitVisitorAdaptor<VisitRecorder> writer(VisitRecorder{&written});
      CallSlot<void>(object, 5, static_cast<M::UnitWriter*>(&writer));
      EXPECT_EQ(written.index, index);
      EXPECT_EQ(written.calls, 1);
      EXPECT_EQ(written.value, writerValue.value);

      Visited built;
      C::Detail::UnitVisitorAdaptor<VisitRecorder> builder(VisitRecorder{&built});
      CallSlot<void>(object, 6, static_cast<C::UnitBuilder*>(&builder));
      EXPECT_EQ(built.index, index);
      EXPECT_EQ(built.calls, 1);
      EXPECT_EQ(built.value, builderValue.value);

      EXPECT_EQ(CallSlot<C::Traits*>(object, 7), &unit->GetTraits());
    }
  }
}

TEST(InterfaceSlotsTest, TheDeletingDestructorSlotDestroysUnitsPropertiesAndTraits) {
  // Slot 2 is the deleting destructor: it destroys the object and frees its
  // memory (a leak or a bad free would fail the sanitizer build). Each part
  // owns a tracked unit, whose destruction shows that the owner's destructor
  // ran and destroyed what it owned.
  for (const NamedFactory& named : Factories()) {
    SCOPED_TRACE(named.name);
    C::UnitFactory& factory = *named.factory;
    struct Row {
      const char* part;
      std::function<void*(UnitPtr)> make;  // the part, owning the unit
    };
    const std::vector<Row> rows = {
        {"array unit",
         [&](UnitPtr tracked) -> void* {
           UnitPtr array = factory.CreateArray();
           C::Get<C::ArrayValue>(*array).PushBack(std::move(tracked));
           return array.release();
         }},
        {"composite unit",
         [&](UnitPtr tracked) -> void* {
           UnitPtr composite = factory.CreateComposite();
           C::Get<C::CompositeValue>(*composite)
               .Set(factory.CreateProperty("P", std::move(tracked)));
           return composite.release();
         }},
        {"unit with a trait",
         [&](UnitPtr tracked) -> void* {
           UnitPtr unit = factory.CreateNil();
           unit->GetTraits().Add(factory.CreateTrait("T", std::move(tracked)));
           return unit.release();
         }},
        {"property",
         [&](UnitPtr tracked) -> void* {
           return factory.CreateProperty("P", std::move(tracked)).release();
         }},
        {"trait",
         [&](UnitPtr tracked) -> void* {
           return factory.CreateTrait("T", std::move(tracked)).release();
         }},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.part);
      bool destroyed = false;
      void* part = row.make(std::make_unique<TrackedUnit>(factory.CreateNil(), &destroyed));
      EXPECT_FALSE(destroyed);
      CallSlot<void>(part, 2);
      EXPECT_TRUE(destroyed);
    }
  }
}

// ---------------------------------------------------------------------------
// Scalar and complex values.

template <class T>
UnitPtr MakeScalar(C::UnitFactory& factory, T value) {
  if constexpr (std::is_same_v<T, bool>) {
    return factory.CreateBoolean(value);
  } else if constexpr (std::is_same_v<T, unsigned char>) {
    return factory.CreateByte(value);
  } else if constexpr (std::is_same_v<T, signed char>) {
    return factory.CreateSByte(value);
  } else if constexpr (std::is_same_v<T, unsigned short>) {
    return factory.CreateWord(value);
  } else if constexpr (std::is_same_v<T, short>) {
    return factory.CreateSWord(value);
  } else if constexpr (std::is_same_v<T, unsigned int>) {
    return factory.CreateDWord(value);
  } else if constexpr (std::is_same_v<T, int>) {
    return factory.CreateSDWord(value);
  } else if constexpr (std::is_same_v<T, unsigned long long>) {
    return factory.CreateQWord(value);
  } else if constexpr (std::is_same_v<T, long long>) {
    return factory.CreateSQWord(value);
  } else {
    static_assert(std::is_same_v<T, double>);
    return factory.CreateDouble(value);
  }
}

// Get (slot 3) reads the value; Set (slot 4) replaces it.
template <class T>
SlotRow ScalarRow(T initial, T changed) {
  return {3, typeid(T).name(), DeclaredSlot(&V::ScalarValue<T>::Get), [=](C::UnitFactory& factory) {
            EXPECT_EQ(DeclaredSlot(&M::ScalarValue<T>::Set), 4u);
            UnitPtr unit = MakeScalar<T>(factory, initial);
            C::ScalarValue<T>& value = C::Get<C::ScalarValue<T>>(*unit);
            const V::ScalarValue<T>* view = &value;
            M::ScalarValue<T>* modification = &value;
            EXPECT_EQ(CallSlot<T>(view, 3), initial);
            CallSlot<void>(modification, 4, changed);
            EXPECT_EQ(value.Get(), changed);
            EXPECT_EQ(CallSlot<T>(view, 3), changed);
          }};
}

TEST(InterfaceSlotsTest, ScalarValuesGetAtSlotThreeAndSetAtSlotFour) {
  RunRows({
      ScalarRow<bool>(true, false),
      ScalarRow<unsigned char>(0xFE, 0x7F),
      ScalarRow<signed char>(-100, 100),
      ScalarRow<unsigned short>(0xFFFE, 1),
      ScalarRow<short>(-30000, 30000),
      ScalarRow<unsigned int>(0xFFFFFFFEu, 3),
      ScalarRow<int>(-2000000000, 2000000000),
      ScalarRow<unsigned long long>(0xFFFFFFFFFFFFFFFEull, 5),
      ScalarRow<long long>(-9000000000000000000ll, 9000000000000000000ll),
      ScalarRow<double>(-0.25, 1e300),
  });
}

template <class T>
bool SameValue(const T& left, const T& right) {
  return left == right;
}
template <>
bool SameValue(const Common::Error& left, const Common::Error& right) {
  return left.GetCode() == right.GetCode() && left.GetMessage() == right.GetMessage();
}

// Get (slot 3) returns a reference into the unit; Set (slot 4) copies its
// argument in.
template <class T>
SlotRow ComplexRow(std::function<UnitPtr(C::UnitFactory&)> make, T initial, T changed) {
  return {3, typeid(T).name(), DeclaredSlot(&V::ComplexValue<T>::Get),
          [=](C::UnitFactory& factory) {
            EXPECT_EQ(DeclaredSlot(&M::ComplexValue<T>::Set), 4u);
            UnitPtr unit = make(factory);
            C::ComplexValue<T>& value = C::Get<C::ComplexValue<T>>(*unit);
            const V::ComplexValue<T>* view = &value;
            M::ComplexValue<T>* modification = &value;
            const T* got = CallSlot<const T*>(view, 3);
            EXPECT_EQ(got, &value.Get());
            EXPECT_TRUE(SameValue(*got, initial));
            CallSlot<void>(modification, 4, &changed);
            EXPECT_TRUE(SameValue(value.Get(), changed));
            EXPECT_NE(&value.Get(), &changed) << "Set keeps a copy";
          }};
}

TEST(InterfaceSlotsTest, ComplexValuesGetAtSlotThreeAndSetAtSlotFour) {
  const Por::Guid first{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  const Por::Guid second{0xFFFFFFFF, 0, 0xFFFF, {1, 0, 0, 0, 0, 0, 0, 2}};
  const Common::Error failure = MakeFailure(0x00FA0001, "first");
  RunRows({
      ComplexRow<Por::Blob>(
          [](C::UnitFactory& f) {
            return f.CreateBlob(Por::Blob{1, 2});
          },
          Por::Blob{1, 2}, Por::Blob{3, 4, 5}),
      ComplexRow<Por::Guid>([=](C::UnitFactory& f) { return f.CreateGuid(first); }, first, second),
      ComplexRow<Common::String>([](C::UnitFactory& f) { return f.CreateString(u"first", 5); },
                                 Common::String(u"first"),
                                 Common::String(u"second, longer than the short-string buffer")),
      ComplexRow<Common::Error>([=](C::UnitFactory& f) { return f.CreateError(failure); }, failure,
                                MakeFailure(0x00FA0002, "second")),
  });
}

// ---------------------------------------------------------------------------
// Visitors.

// For each type index I: the handler for type I is declared at slot 3 + I,
// and calling that slot of a real visitor with the value of a real unit of
// type I runs the handler for type I with that value.
template <class Visitor, template <class> class Adaptor, class Values, bool kConst, size_t... I>
void CheckVisitorSlots(std::index_sequence<I...>) {
  auto declared = [](auto index) {
    using Value = TypeAt<decltype(index)::value, Values>;
    using Argument = std::conditional_t<kConst, const Value&, Value&>;
    static_assert(Por::Util::Detail::InterfaceIndex<Value> == decltype(index)::value);
    return DeclaredSlot<Visitor, void(Argument)>(&Visitor::Visit);
  };
  const size_t slots[] = {declared(std::integral_constant<size_t, I>{})...};
  for (const NamedFactory& named : Factories()) {
    SCOPED_TRACE(named.name);
    for (Por::ValueTypeIndex index = 0; index < Por::kValueTypeCount; ++index) {
      SCOPED_TRACE(testing::Message() << "type " << index);
      EXPECT_EQ(slots[index], 3u + index);
      UnitPtr unit = MakeUnitOfType(*named.factory, index);
      Visited value;  // the value interface of this visitor's layer
      {
        Adaptor<VisitRecorder> finder(VisitRecorder{&value});
        if constexpr (kConst) {
          std::as_const(*unit).Accept(finder);
        } else {
          unit->Accept(finder);
        }
      }
      ASSERT_EQ(value.index, index);
      Visited visited;
      Adaptor<VisitRecorder> visitor(VisitRecorder{&visited});
      CallSlot<void>(static_cast<Visitor*>(&visitor), 3 + index, value.value);
      EXPECT_EQ(visited.index, index);
      EXPECT_EQ(visited.value, value.value);
      EXPECT_EQ(visited.calls, 1);
    }
  }
}

// Slot 1 destroys a visitor in place, slot 2 destroys and frees it.
// A visitor functor that ignores every value and flags its destruction.
struct FlaggedIgnore {
  DestructionFlag flag;
  template <class Value>
  void operator()(Value&) const {}
};

template <class Visitor, template <class> class Adaptor>
void CheckVisitorDestructorSlots() {
  using Functor = FlaggedIgnore;
  bool deleted = false;
  Visitor* onHeap = new Adaptor<Functor>(Functor{DestructionFlag(&deleted)});
  CallSlot<void>(onHeap, 2);
  EXPECT_TRUE(deleted);
  bool destroyed = false;
  alignas(Adaptor<Functor>) unsigned char storage[sizeof(Adaptor<Functor>)];
  Visitor* inPlace = new (storage) Adaptor<Functor>(Functor{DestructionFlag(&destroyed)});
  CallSlot<void>(inPlace, 1);
  EXPECT_TRUE(destroyed);
}

TEST(InterfaceSlotsTest, ReaderHandlersFollowTheTypeOrder) {
  CheckVisitorSlots<V::UnitReader, V::Detail::UnitVisitorAdaptor, ViewValues, true>(
      std::make_index_sequence<Por::kValueTypeCount>{});
  CheckVisitorDestructorSlots<V::UnitReader, V::Detail::UnitVisitorAdaptor>();
}

TEST(InterfaceSlotsTest, WriterHandlersFollowTheTypeOrder) {
  CheckVisitorSlots<M::UnitWriter, M::Detail::UnitVisitorAdaptor, ModificationValues, false>(
      std::make_index_sequence<Por::kValueTypeCount>{});
  CheckVisitorDestructorSlots<M::UnitWriter, M::Detail::UnitVisitorAdaptor>();
}

TEST(InterfaceSlotsTest, BuilderHandlersFollowTheTypeOrder) {
  CheckVisitorSlots<C::UnitBuilder, C::Detail::UnitVisitorAdaptor, ConstructionValues, false>(
      std::make_index_sequence<Por::kValueTypeCount>{});
  CheckVisitorDestructorSlots<C::UnitBuilder, C::Detail::UnitVisitorAdaptor>();
}

// ---------------------------------------------------------------------------
// Item processors.

// Process is slot 3: it gets the item and its answer comes back; slot 1
// destroys a processor in place and slot 2 destroys and frees it.
template <class T>
void CheckProcessorSlots(const char* item, T& object) {
  SCOPED_TRACE(item);
  EXPECT_EQ(DeclaredSlot(&ItemProcessor<T>::Process), 3u);
  for (bool answer : {false, true}) {
    const void* seen = nullptr;
    auto processor = Por::MakeItemProcessor<T>([&](T& given) {
      seen = &given;
      return answer;
    });
    EXPECT_EQ(CallSlot<bool>(static_cast<ItemProcessor<T>*>(&processor), 3, &object), answer);
    EXPECT_EQ(seen, &object);
  }
  struct Functor {
    DestructionFlag flag;
    bool operator()(T&) const { return false; }
  };
  using Processor = Por::Detail::FunctionItemProcessor<T, Functor>;
  bool deleted = false;
  ItemProcessor<T>* onHeap = new Processor(Functor{DestructionFlag(&deleted)});
  CallSlot<void>(onHeap, 2);
  EXPECT_TRUE(deleted);
  bool destroyed = false;
  alignas(Processor) unsigned char storage[sizeof(Processor)];
  ItemProcessor<T>* inPlace = new (storage) Processor(Functor{DestructionFlag(&destroyed)});
  CallSlot<void>(inPlace, 1);
  EXPECT_TRUE(destroyed);
}

TEST(InterfaceSlotsTest, ItemProcessorsProcessAtSlotThreeForEveryItemType) {
  for (const NamedFactory& named : Factories()) {
    SCOPED_TRACE(named.name);
    C::UnitFactory& factory = *named.factory;
    UnitPtr unit = factory.CreateSDWord(1);
    PropertyPtr property = factory.CreateProperty("P", factory.CreateNil());
    TraitPtr trait = factory.CreateTrait("T", factory.CreateNil());
    CheckProcessorSlots<const V::Unit>("const View::Unit", *unit);
    CheckProcessorSlots<M::Unit>("Modification::Unit", *unit);
    CheckProcessorSlots<C::Unit>("Construction::Unit", *unit);
    CheckProcessorSlots<const V::Property>("const View::Property", *property);
    CheckProcessorSlots<M::Property>("Modification::Property", *property);
    CheckProcessorSlots<C::Property>("Construction::Property", *property);
    CheckProcessorSlots<const V::Trait>("const View::Trait", *trait);
  }
}

}  // namespace
}  // namespace Por::Testing::Slots
