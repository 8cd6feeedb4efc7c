// Binary layout of the container interfaces of the value tree (arrays,
// composites and their cursors, properties, traits and trait sets), checked
// by calling every operation through its table slot on in-memory and host
// units; see interface_slots_test.cc for the technique.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/por/interface_slots_test_support.h"

namespace Por::Testing::Slots {
namespace {

// ---------------------------------------------------------------------------
// Arrays.

// An array of sdword units 10, 20, 30 made with ordinary calls.
struct ArrayFixture {
  // The unit is created in the initializer list because array(), which the body calls, reads it.
  explicit ArrayFixture(C::UnitFactory& factory) : unit(factory.CreateArray()) {
    // Each CreateSDWord result is a temporary UnitPtr, so PushBack hands it over instead of
    // copying. The order of the list fixes the indexes the rows below rely on: 10 at 0, 20 at 1
    // and 30 at 2.
    for (int value : {10, 20, 30}) array().PushBack(factory.CreateSDWord(value));
  }
  // The array value is part of the unit, so this reference and the pointers below are good for as
  // long as the fixture lives.
  C::ArrayValue& array() { return C::Get<C::ArrayValue>(*unit); }
  // The three pointer accessors return the same array through implicit upcasts, so a row picks the
  // layer whose slots it calls by picking the accessor.
  const V::ArrayValue* view() { return &array(); }
  M::ArrayValue* modification() { return &array(); }
  C::ArrayValue* construction() { return &array(); }
  // Reads the contents back with ordinary calls, so the effect of a slot call is judged without
  // relying on another slot.
  std::vector<int> ints() { return IntsOf(array()); }

  UnitPtr unit;
};

// A processor of T that records the ints it sees and stops at `stop`.
template <class T>
struct IntRecorder {
  // The default stop of 0 matches none of the numbers in the array fixture, so such a recorder
  // does not end a walk early. The lambda holds `this`, so a recorder must stay where it was
  // built: a copy's processor would still write to the first recorder's `seen`.
  explicit IntRecorder(int stop = 0)
      : processor(Por::MakeItemProcessor<T>(std::function<bool(T&)>([this, stop](T& unit) {
          // The item is recorded before the stop test, so the stopping item is itself in `seen`:
          // with stop 20, a walk over 10, 20, 30 leaves {10, 20}.
          seen.push_back(IntOf(unit));
          return seen.back() == stop;
        }))) {}
  ItemProcessor<T>* get() { return &processor; }

  // Declared before the processor whose function writes to it, so it is constructed first and
  // destroyed last.
  std::vector<int> seen;
  // Spells the type MakeItemProcessor returns for a std::function by asking the compiler. It must
  // name the same function type as the constructor's initializer, or the member could not be
  // initialized from it.
  decltype(Por::MakeItemProcessor<T>(std::declval<std::function<bool(T&)>>())) processor;
};

// The View layer takes slots 3 to 8, Modification 9 to 19 and Construction 20 to 26. An operation
// added to a base layer moves each slot after it, including those of the derived layers.
TEST(InterfaceSlotsTest, ArraySlotsFollowTheListedOrderLayerAfterLayer) {
  using VU = const V::Unit;
  using MU = M::Unit;
  using CU = C::Unit;
  using VA = V::ArrayValue;
  using MA = M::ArrayValue;
  using CA = C::ArrayValue;
  using Vec = std::vector<int>;
  // A row holds the expected slot, a label, the slot read from the pointer-to-member, and a check.
  // The check repeats the slot number in its own CallSlot, so both numbers must change together.
  // Overloaded operations, such as ForEach with its three item types, need the explicit signature
  // in DeclaredSlot to choose one overload.
  RunRows({
      {3, "View IsEmpty", DeclaredSlot(&VA::IsEmpty),
       [](C::UnitFactory& factory) {
         ArrayFixture full(factory);
         EXPECT_FALSE(CallSlot<bool>(full.view(), 3));
         UnitPtr empty = factory.CreateArray();
         // The second array shows the true answer, since a slot that returned false whatever the
         // contents would pass the first check alone.
         EXPECT_TRUE(CallSlot<bool>(static_cast<const VA*>(&C::Get<CA>(*empty)), 3));
       }},
      {4, "View GetSize", DeclaredSlot(&VA::GetSize),
       [](C::UnitFactory& factory) {
         // The temporary fixture lives until the end of the full expression, so the array is still
         // there during the slot call. Rows that look at the array afterwards use a named fixture
         // instead.
         EXPECT_EQ(CallSlot<size_t>(ArrayFixture(factory).view(), 4), 3u);
       }},
      {5, "View ProcessFront", DeclaredSlot<VA, void(ItemProcessor<VU>&) const>(&VA::ProcessFront),
       [](C::UnitFactory& factory) {
         IntRecorder<VU> seen;
         // A reference parameter is passed as an address at the binary level, so the processor
         // goes in as a pointer although ProcessFront declares a reference.
         CallSlot<void>(ArrayFixture(factory).view(), 5, seen.get());
         EXPECT_EQ(seen.seen, Vec({10}));
       }},
      {6, "View ProcessBack", DeclaredSlot<VA, void(ItemProcessor<VU>&) const>(&VA::ProcessBack),
       [](C::UnitFactory& factory) {
         IntRecorder<VU> seen;
         CallSlot<void>(ArrayFixture(factory).view(), 6, seen.get());
         EXPECT_EQ(seen.seen, Vec({30}));
       }},
      {7, "View ProcessAt",
       DeclaredSlot<VA, void(size_t, ItemProcessor<VU>&) const>(&VA::ProcessAt),
       [](C::UnitFactory& factory) {
         IntRecorder<VU> seen;
         CallSlot<void>(ArrayFixture(factory).view(), 7, size_t{1}, seen.get());
         EXPECT_EQ(seen.seen, Vec({20}));
       }},
      {8, "View ForEach", DeclaredSlot<VA, void(ItemProcessor<VU>&) const>(&VA::ForEach),
       [](C::UnitFactory& factory) {
         // Stop 20 sits in the middle on purpose: Process answers false for 10 and true for 20,
         // and 30 must not be reached.
         IntRecorder<VU> seen(20);
         CallSlot<void>(ArrayFixture(factory).view(), 8, seen.get());
         EXPECT_EQ(seen.seen, Vec({10, 20})) << "stops when Process returns true";
       }},
      {9, "Modification Clear", DeclaredSlot(&MA::Clear),
       [](C::UnitFactory& factory) {
         ArrayFixture fixture(factory);
         CallSlot<void>(fixture.modification(), 9);
         EXPECT_TRUE(fixture.ints().empty());
       }},
      {10, "Modification InsertAt (copy)",
       DeclaredSlot<MA, void(size_t, const V::Unit&)>(&MA::InsertAt),
       [](C::UnitFactory& factory) {
         ArrayFixture fixture(factory);
         UnitPtr source = factory.CreateSDWord(15);
         // The explicit cast makes the argument the address of the View base, which is what the
         // declared `const V::Unit&` parameter receives. The copy lands before the old index 1,
         // giving 10, 15, 20, 30.
         CallSlot<void>(fixture.modification(), 10, size_t{1},
                        static_cast<const V::Unit*>(source.get()));
         EXPECT_EQ(fixture.ints(), Vec({10, 15, 20, 30}));
         EXPECT_EQ(IntOf(*source), 15) << "the source stays with the caller";
       }},
      {11, "Modification RemoveAt", DeclaredSlot(&MA::RemoveAt),
       [](C::UnitFactory& factory) {
         ArrayFixture fixture(factory);
         // Index 1 holds 20, so the neighbours 10 and 30 close up around the gap.
         CallSlot<void>(fixture.modification(), 11, size_t{1});
         EXPECT_EQ(fixture.ints(), Vec({10, 30}));
       }},
      {12, "Modification ProcessFront",
       DeclaredSlot<MA, void(ItemProcessor<MU>&)>(&MA::ProcessFront),
       [](C::UnitFactory& factory) {
         IntRecorder<MU> seen;
         CallSlot<void>(ArrayFixture(factory).modification(), 12, seen.get());
         EXPECT_EQ(seen.seen, Vec({10}));
       }},
      {13, "Modification ProcessBack", DeclaredSlot<MA, void(ItemProcessor<MU>&)>(&MA::ProcessBack),
       [](C::UnitFactory& factory) {
         IntRecorder<MU> seen;
         CallSlot<void>(ArrayFixture(factory).modification(), 13, seen.get());
         EXPECT_EQ(seen.seen, Vec({30}));
       }},
      {14, "Modification PushBack (copy)", DeclaredSlot<MA, void(const V::Unit&)>(&MA::PushBack),
       [](C::UnitFactory& factory) {
         ArrayFixture fixture(factory);
         UnitPtr source = factory.CreateSDWord(40);
         // The source is still owned by the local UnitPtr after the call, since this overload
         // takes a reference and leaves ownership alone. Slots 23 and 24 are the owning
         // counterparts of slots 14 and 15.
         CallSlot<void>(fixture.modification(), 14, static_cast<const V::Unit*>(source.get()));
         EXPECT_EQ(fixture.ints(), Vec({10, 20, 30, 40}));
       }},
      {15, "Modification PushFront (copy)", DeclaredSlot<MA, void(const V::Unit&)>(&MA::PushFront),
       [](C::UnitFactory& factory) {
         ArrayFixture fixture(factory);
         UnitPtr source = factory.CreateSDWord(5);
         CallSlot<void>(fixture.modification(), 15, static_cast<const V::Unit*>(source.get()));
         EXPECT_EQ(fixture.ints(), Vec({5, 10, 20, 30}));
       }},
      {16, "Modification PopBack", DeclaredSlot(&MA::PopBack),
       [](C::UnitFactory& factory) {
         ArrayFixture fixture(factory);
         CallSlot<void>(fixture.modification(), 16);
         EXPECT_EQ(fixture.ints(), Vec({10, 20}));
       }},
      {17, "Modification PopFront", DeclaredSlot(&MA::PopFront),
       [](C::UnitFactory& factory) {
         ArrayFixture fixture(factory);
         CallSlot<void>(fixture.modification(), 17);
         EXPECT_EQ(fixture.ints(), Vec({20, 30}));
       }},
      {18, "Modification ProcessAt",
       DeclaredSlot<MA, void(size_t, ItemProcessor<MU>&)>(&MA::ProcessAt),
       [](C::UnitFactory& factory) {
         IntRecorder<MU> seen;
         CallSlot<void>(ArrayFixture(factory).modification(), 18, size_t{2}, seen.get());
         EXPECT_EQ(seen.seen, Vec({30}));
       }},
      {19, "Modification ForEach", DeclaredSlot<MA, void(ItemProcessor<MU>&)>(&MA::ForEach),
       [](C::UnitFactory& factory) {
         // Stop 10 ends the walk at the first item, so 20 and 30 stay unseen.
         IntRecorder<MU> seen(10);
         CallSlot<void>(ArrayFixture(factory).modification(), 19, seen.get());
         EXPECT_EQ(seen.seen, Vec({10}));
       }},
      {20, "Construction InsertAt (owned)", DeclaredSlot<CA, void(size_t, UnitPtr)>(&CA::InsertAt),
       [](C::UnitFactory& factory) {
         ArrayFixture fixture(factory);
         UnitPtr unit = factory.CreateSDWord(25);
         // The raw address is kept before the call because `unit` will be empty afterwards. It is
         // used for comparison with the element the array holds.
         const C::Unit* given = unit.get();
         // UnitPtr has a destructor to run, so the calling convention passes a by-value UnitPtr as
         // the address of an object the caller owns. That is why `&unit` stands for the parameter,
         // and why the callee's move out of it shows here as a null pointer.
         CallSlot<void>(fixture.construction(), 20, size_t{2}, &unit);
         EXPECT_EQ(unit.get(), nullptr) << "the array took the unit";
         EXPECT_EQ(fixture.ints(), Vec({10, 20, 25, 30}));
         // Equal addresses prove that the array holds the very unit it was given. Comparing the
         // numbers alone would also accept a copy.
         auto same = Por::MakeItemProcessor<const V::Unit>(
             [&](const V::Unit& held) { EXPECT_EQ(&held, given); });
         fixture.array().ProcessAt(2, same);
       }},
      {21, "Construction ProcessFront",
       DeclaredSlot<CA, void(ItemProcessor<CU>&)>(&CA::ProcessFront),
       [](C::UnitFactory& factory) {
         IntRecorder<CU> seen;
         CallSlot<void>(ArrayFixture(factory).construction(), 21, seen.get());
         EXPECT_EQ(seen.seen, Vec({10}));
       }},
      {22, "Construction ProcessBack", DeclaredSlot<CA, void(ItemProcessor<CU>&)>(&CA::ProcessBack),
       [](C::UnitFactory& factory) {
         IntRecorder<CU> seen;
         CallSlot<void>(ArrayFixture(factory).construction(), 22, seen.get());
         EXPECT_EQ(seen.seen, Vec({30}));
       }},
      {23, "Construction PushBack (owned)", DeclaredSlot<CA, void(UnitPtr)>(&CA::PushBack),
       [](C::UnitFactory& factory) {
         ArrayFixture fixture(factory);
         UnitPtr unit = factory.CreateSDWord(40);
         const C::Unit* given = unit.get();
         CallSlot<void>(fixture.construction(), 23, &unit);
         EXPECT_EQ(unit.get(), nullptr);
         EXPECT_EQ(fixture.ints(), Vec({10, 20, 30, 40}));
         auto same = Por::MakeItemProcessor<const V::Unit>(
             [&](const V::Unit& held) { EXPECT_EQ(&held, given); });
         // The pushed unit is now the last element, so ProcessBack is the ordinary call that
         // reaches it. The PushFront row uses ProcessFront in the same way.
         fixture.array().ProcessBack(same);
       }},
      {24, "Construction PushFront (owned)", DeclaredSlot<CA, void(UnitPtr)>(&CA::PushFront),
       [](C::UnitFactory& factory) {
         ArrayFixture fixture(factory);
         UnitPtr unit = factory.CreateSDWord(5);
         const C::Unit* given = unit.get();
         CallSlot<void>(fixture.construction(), 24, &unit);
         EXPECT_EQ(unit.get(), nullptr);
         EXPECT_EQ(fixture.ints(), Vec({5, 10, 20, 30}));
         auto same = Por::MakeItemProcessor<const V::Unit>(
             [&](const V::Unit& held) { EXPECT_EQ(&held, given); });
         fixture.array().ProcessFront(same);
       }},
      {25, "Construction ProcessAt",
       DeclaredSlot<CA, void(size_t, ItemProcessor<CU>&)>(&CA::ProcessAt),
       [](C::UnitFactory& factory) {
         IntRecorder<CU> seen;
         CallSlot<void>(ArrayFixture(factory).construction(), 25, size_t{0}, seen.get());
         EXPECT_EQ(seen.seen, Vec({10}));
       }},
      {26, "Construction ForEach", DeclaredSlot<CA, void(ItemProcessor<CU>&)>(&CA::ForEach),
       [](C::UnitFactory& factory) {
         // 30 is the last item, so all three are visited and the true answer comes when none are
         // left.
         IntRecorder<CU> seen(30);
         CallSlot<void>(ArrayFixture(factory).construction(), 26, seen.get());
         EXPECT_EQ(seen.seen, Vec({10, 20, 30}));
       }},
  });
}

// ---------------------------------------------------------------------------
// Composites and property cursors.

// A composite with the properties "B" (2) and "D" (4), made with ordinary
// calls.
struct CompositeFixture {
  explicit CompositeFixture(C::UnitFactory& factory) : unit(factory.CreateComposite()) {
    // "D" goes in before "B", so the B, D order expected below shows that the composite lists its
    // properties by name and not in the order they were set.
    composite().Set(factory.CreateProperty("D", factory.CreateSDWord(4)));
    composite().Set(factory.CreateProperty("B", factory.CreateSDWord(2)));
  }
  C::CompositeValue& composite() { return C::Get<C::CompositeValue>(*unit); }
  const V::CompositeValue* view() { return &composite(); }
  M::CompositeValue* modification() { return &composite(); }
  C::CompositeValue* construction() { return &composite(); }
  std::vector<std::string> names() { return NamesOf(composite()); }

  UnitPtr unit;
};

// A processor of properties T that records "name=value" and stops at `stop`.
template <class T>
struct PropertyRecorder {
  explicit PropertyRecorder(const char* stop = "")
      : processor(Por::MakeItemProcessor<T>(std::function<bool(T&)>([this, stop](T& property) {
          // Text and number are copied into a string at once, so `seen` stays usable after the
          // composite and its properties are gone, as in the rows that use a temporary fixture.
          seen.push_back(std::string(property.GetName().GetText()) + "=" +
                         std::to_string(IntOf(property.GetUnit())));
          return std::strcmp(property.GetName().GetText(), stop) == 0;
        }))) {}
  ItemProcessor<T>* get() { return &processor; }

  std::vector<std::string> seen;
  decltype(Por::MakeItemProcessor<T>(std::declval<std::function<bool(T&)>>())) processor;
};

// The state record a cursor points at, as the host declares it: a position
// and a reference to the composite's ordered property list.
struct CursorStateAsSeenByTheHost {
  // The order of these two members is part of the layout under test: the position is read from the
  // start of the record and the list address after it.
  size_t position;
  // A reference member is stored as an address, so a pointer reads the same bytes.
  const std::vector<PropertyPtr>* properties;
};

// Reads the record that `cursor`'s shared pointer points at, through the
// cursor's bytes (the shared pointer's first word is the object pointer).
template <class Cursor>
const CursorStateAsSeenByTheHost* CursorStateOf(const Cursor& cursor) {
  // The read below is meaningful when a cursor is no more than one shared pointer. Another data
  // member would change the size and stop the build here.
  static_assert(sizeof(Cursor) == sizeof(std::shared_ptr<void>));
  const CursorStateAsSeenByTheHost* state = nullptr;
  // memcpy copies the first word without reading the cursor through an unrelated pointer type,
  // which the aliasing rules forbid. The result owns nothing, so it must not be used after the
  // last cursor sharing the record is destroyed.
  std::memcpy(&state, reinterpret_cast<const unsigned char*>(&cursor), sizeof state);
  return state;
}

// Walks `cursor`, checking the record it shares with the host's view of it.
template <class Cursor>
std::vector<std::string> WalkCursor(Cursor cursor) {
  std::vector<std::string> names;
  // Taken from the by-value parameter, which keeps the record alive until the function returns.
  // Later changes made by Advance show through this pointer.
  const CursorStateAsSeenByTheHost* state = CursorStateOf(cursor);
  // The cursor must be fresh, and its composite must hold exactly two properties, or these checks
  // fail.
  EXPECT_EQ(state->position, 0u);
  EXPECT_EQ(state->properties->size(), 2u);
  // The local position moves in step with Advance. For B and D the body runs at 0 and 1; the next
  // Advance makes the position 2, which equals the list size, and IsValid ends the loop.
  for (size_t position = 0; cursor.IsValid(); cursor.Advance(), ++position) {
    EXPECT_EQ(state->position, position);
    // Compares addresses as untyped pointers because the list holds PropertyPtr while Current may
    // give a View property. It shows that the cursor hands out the listed object itself.
    EXPECT_EQ(static_cast<const void*>((*state->properties)[position].get()), &cursor.Current());
    names.emplace_back(cursor.Current().GetName().GetText());
  }
  // One more step past the end must leave the position at 2 and not move it to 3.
  cursor.Advance();
  EXPECT_EQ(state->position, 2u) << "advancing at the end does nothing";
  return names;
}

TEST(InterfaceSlotsTest, CompositeSlotsFollowTheListedOrderLayerAfterLayer) {
  using VP = const V::Property;
  using MP = M::Property;
  using CP = C::Property;
  using VC = V::CompositeValue;
  using MC = M::CompositeValue;
  using CC = C::CompositeValue;
  using Names = std::vector<std::string>;
  // Static storage lets the lambdas below use the names without capturing them.
  static const PropertyName kD("D");
  // "C" falls between "B" and "D", so a search that settled for the nearest name would be caught.
  static const PropertyName kMissing("C");
  RunRows({
      {3, "View ForEach", DeclaredSlot<VC, void(ItemProcessor<VP>&) const>(&VC::ForEach),
       [](C::UnitFactory& factory) {
         // `all` has no stop name that matches a property, while `first` stops at "B", the first
         // property listed, so "D=4" must be missing from its record.
         PropertyRecorder<VP> all, first("B");
         CompositeFixture fixture(factory);
         CallSlot<void>(fixture.view(), 3, all.get());
         CallSlot<void>(fixture.view(), 3, first.get());
         EXPECT_EQ(all.seen, Names({"B=2", "D=4"}));
         EXPECT_EQ(first.seen, Names({"B=2"}));
       }},
      {4, "View Find",
       DeclaredSlot<VC, bool(const PropertyName&, ItemProcessor<VP>&) const>(&VC::Find),
       [](C::UnitFactory& factory) {
         PropertyRecorder<VP> found, missing;
         CompositeFixture fixture(factory);
         EXPECT_TRUE(CallSlot<bool>(fixture.view(), 4, &kD, found.get()));
         // A miss is reported twice over: the result is false and the processor is not called,
         // which the empty `missing.seen` confirms.
         EXPECT_FALSE(CallSlot<bool>(fixture.view(), 4, &kMissing, missing.get()));
         EXPECT_EQ(found.seen, Names({"D=4"}));
         EXPECT_TRUE(missing.seen.empty());
       }},
      {5, "View GetCursor", DeclaredSlot<VC, Por::PropertyCursor<VP>() const>(&VC::GetCursor),
       [](C::UnitFactory& factory) {
         CompositeFixture fixture(factory);
         // A cursor contains a shared pointer and so is returned through memory the caller
         // supplies, which calls for CallMemoryResultSlot. Its record refers to the composite's
         // own list, so the fixture has to outlive the walk.
         EXPECT_EQ(WalkCursor(CallMemoryResultSlot<Por::PropertyCursor<VP>>(fixture.view(), 5)),
                   Names({"B", "D"}));
       }},
      {6, "Modification ForEach", DeclaredSlot<MC, void(ItemProcessor<MP>&)>(&MC::ForEach),
       [](C::UnitFactory& factory) {
         PropertyRecorder<MP> all;
         CallSlot<void>(CompositeFixture(factory).modification(), 6, all.get());
         EXPECT_EQ(all.seen, Names({"B=2", "D=4"}));
       }},
      {7, "Modification Find",
       DeclaredSlot<MC, bool(const PropertyName&, ItemProcessor<MP>&)>(&MC::Find),
       [](C::UnitFactory& factory) {
         PropertyRecorder<MP> found, missing;
         CompositeFixture fixture(factory);
         EXPECT_TRUE(CallSlot<bool>(fixture.modification(), 7, &kD, found.get()));
         EXPECT_FALSE(CallSlot<bool>(fixture.modification(), 7, &kMissing, missing.get()));
         EXPECT_EQ(found.seen, Names({"D=4"}));
         EXPECT_TRUE(missing.seen.empty());
       }},
      {8, "Construction ForEach", DeclaredSlot<CC, void(ItemProcessor<CP>&)>(&CC::ForEach),
       [](C::UnitFactory& factory) {
         PropertyRecorder<CP> all;
         CallSlot<void>(CompositeFixture(factory).construction(), 8, all.get());
         EXPECT_EQ(all.seen, Names({"B=2", "D=4"}));
       }},
      {9, "Construction Find",
       DeclaredSlot<CC, bool(const PropertyName&, ItemProcessor<CP>&)>(&CC::Find),
       [](C::UnitFactory& factory) {
         PropertyRecorder<CP> found, missing;
         CompositeFixture fixture(factory);
         EXPECT_TRUE(CallSlot<bool>(fixture.construction(), 9, &kD, found.get()));
         EXPECT_FALSE(CallSlot<bool>(fixture.construction(), 9, &kMissing, missing.get()));
         EXPECT_EQ(found.seen, Names({"D=4"}));
         EXPECT_TRUE(missing.seen.empty());
       }},
      {10, "Construction Set", DeclaredSlot(&CC::Set),
       [](C::UnitFactory& factory) {
         CompositeFixture fixture(factory);
         PropertyPtr added = factory.CreateProperty("C", factory.CreateSDWord(3));
         // The property is passed by value, hence by address as with UnitPtr above, and the
         // composite empties the caller's pointer.
         CallSlot<void>(fixture.construction(), 10, &added);
         EXPECT_EQ(added.get(), nullptr) << "the composite took the property";
         PropertyPtr replacement = factory.CreateProperty("B", factory.CreateSDWord(20));
         // Setting a name that is already present replaces that property: "B" goes from 2 to 20
         // and the list has three entries, not four.
         CallSlot<void>(fixture.construction(), 10, &replacement);
         PropertyRecorder<VP> all;
         // The item type of the recorder selects the View overload. An ordinary call keeps this
         // check apart from the slots tested in other rows.
         fixture.composite().ForEach(*all.get());
         EXPECT_EQ(all.seen, Names({"B=20", "C=3", "D=4"}));
       }},
      {11, "Construction Remove", DeclaredSlot(&CC::Remove),
       [](C::UnitFactory& factory) {
         CompositeFixture fixture(factory);
         CallSlot<void>(fixture.construction(), 11, &kD);
         // Removing an absent name changes nothing, so "B" is all that remains after both calls.
         CallSlot<void>(fixture.construction(), 11, &kMissing);
         EXPECT_EQ(fixture.names(), Names({"B"}));
       }},
      {12, "Construction GetCursor", DeclaredSlot<CC, Por::PropertyCursor<CP>()>(&CC::GetCursor),
       [](C::UnitFactory& factory) {
         CompositeFixture fixture(factory);
         EXPECT_EQ(
             WalkCursor(CallMemoryResultSlot<Por::PropertyCursor<CP>>(fixture.construction(), 12)),
             Names({"B", "D"}));
       }},
  });
}

// A copied cursor is not an independent iterator. Code that needs two positions at once has to ask
// the composite for two cursors.
TEST(InterfaceSlotsTest, ACursorIsOneSharedPointerToAPositionAndTheList) {
  static_assert(sizeof(Por::PropertyCursor<const V::Property>) == sizeof(std::shared_ptr<void>));
  static_assert(sizeof(Por::PropertyCursor<C::Property>) == sizeof(std::shared_ptr<void>));
  // Checks that the real record and the host's view of it are equal in size. WalkCursor checks
  // what the members mean.
  static_assert(sizeof(Por::Detail::PropertyCursorState) == sizeof(CursorStateAsSeenByTheHost));
  for (const NamedFactory& named : Factories()) {
    SCOPED_TRACE(named.name);
    CompositeFixture fixture(*named.factory);
    // as_const selects the View overload of GetCursor.
    auto cursor = std::as_const(fixture.composite()).GetCursor();
    auto copy = cursor;
    EXPECT_EQ(CursorStateOf(copy), CursorStateOf(cursor)) << "copies share one record";
    copy.Advance();
    // The original was not advanced itself, yet its position went from 0 to 1 because the step was
    // taken through the shared record.
    EXPECT_EQ(CursorStateOf(cursor)->position, 1u);
  }
}

// ---------------------------------------------------------------------------
// Properties, traits and trait sets.

TEST(InterfaceSlotsTest, PropertySlotsGiveTheNameAndEachLayersUnit) {
  using VP = V::Property;
  using MP = M::Property;
  using CP = C::Property;
  RunRows({
      {3, "View GetName", DeclaredSlot(&VP::GetName),
       [](C::UnitFactory& factory) {
         PropertyPtr property = factory.CreateProperty("Name", factory.CreateSDWord(7));
         const PropertyName* name =
             CallSlot<const PropertyName*>(static_cast<const VP*>(property.get()), 3);
         // A reference result comes back as an address, so equality here means the slot returned
         // the property's own name and not a copy.
         EXPECT_EQ(name, &property->GetName());
         EXPECT_STREQ(name->GetText(), "Name");
       }},
      {4, "View GetUnit", DeclaredSlot<VP, const V::Unit&() const>(&VP::GetUnit),
       [](C::UnitFactory& factory) {
         UnitPtr unit = factory.CreateSDWord(7);
         // Saved before the move, to show that the property holds the same unit it was created
         // with.
         const V::Unit* given = unit.get();
         PropertyPtr property = factory.CreateProperty("Name", std::move(unit));
         EXPECT_EQ(CallSlot<const V::Unit*>(static_cast<const VP*>(property.get()), 4), given);
       }},
      {5, "Modification GetUnit (Construction::Unit& in the Construction layer)",
       DeclaredSlot<MP, M::Unit&()>(&MP::GetUnit),
       [](C::UnitFactory& factory) {
         // GetUnit is declared again in the Construction layer with a more derived result. It
         // overrides the Modification one, so it shares slot 5 as long as the two result types
         // need no pointer adjustment.
         EXPECT_EQ((DeclaredSlot<CP, C::Unit&()>(&CP::GetUnit)), 5u)
             << "the covariant result shares the slot";
         UnitPtr unit = factory.CreateSDWord(7);
         C::Unit* given = unit.get();
         PropertyPtr property = factory.CreateProperty("Name", std::move(unit));
         C::Unit* got = CallSlot<C::Unit*>(static_cast<CP*>(property.get()), 5);
         EXPECT_EQ(got, given);
         // If the Modification base were at another address, a caller expecting one layer's result
         // from this slot would get a pointer that is off by the difference.
         EXPECT_EQ(static_cast<void*>(static_cast<M::Unit*>(got)), static_cast<void*>(got))
             << "no adjustment between the Modification and Construction results";
         // The write goes through the pointer from the slot and is read back through the
         // property's View side. Seeing 8 instead of 7 shows that the pointer leads to the live
         // unit.
         C::Get<C::ScalarValue<int>>(*got).Set(8);
         EXPECT_EQ(IntOf(std::as_const(*property).GetUnit()), 8);
       }},
  });
}

TEST(InterfaceSlotsTest, TraitSlotsGiveTheNameAndTheUnit) {
  RunRows({
      {3, "GetName", DeclaredSlot(&V::Trait::GetName),
       [](C::UnitFactory& factory) {
         TraitPtr trait = factory.CreateTrait("Is", factory.CreateNil());
         const PropertyName* name = CallSlot<const PropertyName*>(trait.get(), 3);
         EXPECT_EQ(name, &trait->GetName());
         EXPECT_STREQ(name->GetText(), "Is");
       }},
      {4, "GetUnit", DeclaredSlot(&V::Trait::GetUnit),
       [](C::UnitFactory& factory) {
         UnitPtr unit = factory.CreateSDWord(3);
         const V::Unit* given = unit.get();
         TraitPtr trait = factory.CreateTrait("Is", std::move(unit));
         // Creation by CreateTrait takes over the unit, and the View slot returns that same
         // object, as with properties.
         EXPECT_EQ(CallSlot<const V::Unit*>(trait.get(), 4), given);
       }},
  });
}

// A unit with the traits "A" (1), "B" (2) and "B" (3), made with ordinary
// calls.
struct TraitsFixture {
  // A nil unit serves as the carrier because the traits are held by the unit, whatever its value
  // is.
  explicit TraitsFixture(C::UnitFactory& factory) : unit(factory.CreateNil()) {
    // The traits are added out of order, B=3, A=1, B=2, and are expected back as A=1, B=2, B=3.
    // That tests ordering by name, and by unit for equal names.
    unit->GetTraits().Add(factory.CreateTrait("B", factory.CreateSDWord(3)));
    unit->GetTraits().Add(factory.CreateTrait("A", factory.CreateSDWord(1)));
    unit->GetTraits().Add(factory.CreateTrait("B", factory.CreateSDWord(2)));
  }
  // GetTraits is overloaded on const, so as_const is needed to reach the View one; the plain call
  // below gives the Construction set.
  const V::Traits* view() const { return &std::as_const(*unit).GetTraits(); }
  C::Traits* construction() { return &unit->GetTraits(); }

  UnitPtr unit;
};

// A trait processor that records "name=value" and stops at the value `stop`.
struct TraitRecorder {
  explicit TraitRecorder(int stop = 0)
      : processor(Por::MakeItemProcessor<const V::Trait>(
            std::function<bool(const V::Trait&)>([this, stop](const V::Trait& trait) {
              seen.push_back(std::string(trait.GetName().GetText()) + "=" +
                             std::to_string(IntOf(trait.GetUnit())));
              // The stop test uses the value because a name may repeat in a set: stop 2 ends at
              // B=2 and leaves out B=3, which a test on "B" could not express.
              return IntOf(trait.GetUnit()) == stop;
            }))) {}
  ItemProcessor<const V::Trait>* get() { return &processor; }

  std::vector<std::string> seen;
  decltype(Por::MakeItemProcessor<const V::Trait>(
      std::declval<std::function<bool(const V::Trait&)>>())) processor;
};

TEST(InterfaceSlotsTest, TraitSetSlotsFollowTheListedOrderWithAddAndRemoveInTheConstructionLayer) {
  using VT = V::Traits;
  using CT = C::Traits;
  using Names = std::vector<std::string>;
  static const PropertyName kB("B");
  RunRows({
      {3, "View ForEach", DeclaredSlot(&VT::ForEach),
       [](C::UnitFactory& factory) {
         TraitsFixture fixture(factory);
         TraitRecorder all, some(2);
         CallSlot<void>(fixture.view(), 3, all.get());
         CallSlot<void>(fixture.view(), 3, some.get());
         EXPECT_EQ(all.seen, Names({"A=1", "B=2", "B=3"}));
         EXPECT_EQ(some.seen, Names({"A=1", "B=2"}));
       }},
      {4, "View ForEachNamed", DeclaredSlot(&VT::ForEachNamed),
       [](C::UnitFactory& factory) {
         TraitsFixture fixture(factory);
         TraitRecorder named;
         // Both traits named "B" are visited, in order, and "A" is skipped.
         CallSlot<void>(fixture.view(), 4, &kB, named.get());
         EXPECT_EQ(named.seen, Names({"B=2", "B=3"}));
       }},
      {5, "Construction Add", DeclaredSlot(&CT::Add),
       [](C::UnitFactory& factory) {
         TraitsFixture fixture(factory);
         TraitPtr trait = factory.CreateTrait("AB", factory.CreateSDWord(9));
         // "AB" is a longer name that begins with "A", so it has to land after A=1 and before B=2.
         // The trait is taken by value, which empties the caller's pointer.
         CallSlot<void>(fixture.construction(), 5, &trait);
         EXPECT_EQ(trait.get(), nullptr) << "the set took the trait";
         TraitPtr duplicate = factory.CreateTrait("A", factory.CreateSDWord(1));
         // Same name and same value as a trait already present, so the set still lists A=1 once.
         // The two "B" traits differ in value and are both kept.
         CallSlot<void>(fixture.construction(), 5, &duplicate);
         TraitRecorder all;
         fixture.view()->ForEach(*all.get());
         EXPECT_EQ(all.seen, Names({"A=1", "AB=9", "B=2", "B=3"}));
       }},
      {6, "Construction Remove", DeclaredSlot(&CT::Remove),
       [](C::UnitFactory& factory) {
         TraitsFixture fixture(factory);
         // Remove takes out all traits with the name and returns how many there were: 2 at first,
         // then 0 when none are left.
         EXPECT_EQ(CallSlot<uint32_t>(fixture.construction(), 6, &kB), 2u);
         EXPECT_EQ(CallSlot<uint32_t>(fixture.construction(), 6, &kB), 0u);
         EXPECT_EQ(TraitNamesOf(*fixture.view()), Names({"A"}));
       }},
  });
}

}  // namespace
}  // namespace Por::Testing::Slots
