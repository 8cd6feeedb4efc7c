// Recognising this library's own in-memory units, properties and factory,
// for the fast paths of copying, comparison and equality.
//
// The algorithms reach units through their interfaces. A unit that this
// library's in-memory factory made is a Por::Object<H> (object.h), whose
// holder a walk may read directly instead of paying one virtual call per
// unit and side; every other unit (the host's, a test's) goes on through
// its interfaces. Ours is recognised by the address of its virtual table:
// each of the seventeen Por::Object<H> classes of this library has one
// table, defined here with hidden visibility, and no object of any other
// class points at it, whatever that class is named (a host class spelled
// like ours has its own table in its own module). Nothing is read from a
// unit to recognise it but its table pointer, which every unit has.
//
//   switch (Por::Detail::InMemoryIndex(unit)) {
//     case Por::kQWordIndex:
//       ... Por::Detail::AsObject<Por::ScalarValueHolder<unsigned long long>>(unit)
//     case Por::Detail::kForeignUnit:
//       ... through the interfaces
//   }
//
// The tables are learnt while the library is loaded (static initialisation);
// before that every unit counts as foreign, which is always correct, only
// slower.
//
// Thread safety: read-only after the library's static initialisation.
#ifndef COMMON_POR_INTERNAL_IN_MEMORY_IDENTITY_H_
#define COMMON_POR_INTERNAL_IN_MEMORY_IDENTITY_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "common/error.h"
#include "common/guid.h"
#include "common/por/array_value_holder.h"
#include "common/por/composite_value_holder.h"
#include "common/por/internal/object.h"
#include "common/por/internal/value_holders.h"
#include "common/por/property_holder.h"
#include "common/por/unit.h"
#include "common/por/unit_factory.h"
#include "common/por/value_type.h"
#include "common/string.h"

namespace Por::Detail {

// The answer of InMemoryIndex for a unit that is not ours.
inline constexpr ValueTypeIndex kForeignUnit = kValueTypeCount;

// The virtual tables of our classes, in a table indexed by bits of the
// table address chosen so that the seventeen unit tables fall into distinct
// slots. Filled once at load (in_memory_identity.cc); zero before.
struct InMemoryIdentities {
  static constexpr size_t kSlots = 64;
  struct Slot {
    const void* table;
    ValueTypeIndex index;
  };
  Slot units[kSlots];
  unsigned shift;
  const void* property;  // Por::PropertyHolder
  const void* factory;   // Por::Construction::InMemoryUnitFactory itself, not a derived class
};

extern InMemoryIdentities inMemoryIdentities;

// The virtual table pointer of a polymorphic object: its first word.
inline const void* VirtualTableOf(const void* object) noexcept {
  const void* table;
  std::memcpy(&table, object, sizeof table);
  return table;
}

// The value type index of `unit` when it is one of our Por::Object<H>,
// otherwise kForeignUnit.
inline ValueTypeIndex InMemoryIndex(const View::Unit& unit) noexcept {
  const void* table = VirtualTableOf(&unit);
  const InMemoryIdentities::Slot& slot =
      inMemoryIdentities.units[(reinterpret_cast<uintptr_t>(table) >> inMemoryIdentities.shift) &
                               (InMemoryIdentities::kSlots - 1)];
  return slot.table == table ? slot.index : kForeignUnit;
}

// Whether `factory` is our InMemoryUnitFactory (not a class derived from it).
inline bool IsInMemoryFactory(const Construction::UnitFactory& factory) noexcept {
  return VirtualTableOf(&factory) == inMemoryIdentities.factory;
}

// Calls `function` with std::type_identity<H> for the holder H of the value
// type `index` (below kValueTypeCount) and returns what it returns.
template <class Function>
decltype(auto) WithHolderType(ValueTypeIndex index, Function&& function) {
  switch (index) {
    case kNilIndex:
      return function(std::type_identity<NilValueHolder>());
    case kBooleanIndex:
      return function(std::type_identity<ScalarValueHolder<bool>>());
    case kByteIndex:
      return function(std::type_identity<ScalarValueHolder<unsigned char>>());
    case kSByteIndex:
      return function(std::type_identity<ScalarValueHolder<signed char>>());
    case kWordIndex:
      return function(std::type_identity<ScalarValueHolder<unsigned short>>());
    case kSWordIndex:
      return function(std::type_identity<ScalarValueHolder<short>>());
    case kDWordIndex:
      return function(std::type_identity<ScalarValueHolder<unsigned int>>());
    case kSDWordIndex:
      return function(std::type_identity<ScalarValueHolder<int>>());
    case kQWordIndex:
      return function(std::type_identity<ScalarValueHolder<unsigned long long>>());
    case kSQWordIndex:
      return function(std::type_identity<ScalarValueHolder<long long>>());
    case kDoubleIndex:
      return function(std::type_identity<ScalarValueHolder<double>>());
    case kBlobIndex:
      return function(std::type_identity<ComplexValueHolder<Blob>>());
    case kGuidIndex:
      return function(std::type_identity<ComplexValueHolder<Guid>>());
    case kStringIndex:
      return function(std::type_identity<ComplexValueHolder<Common::String>>());
    case kErrorIndex:
      return function(std::type_identity<ComplexValueHolder<Common::Error>>());
    case kArrayIndex:
      return function(std::type_identity<ArrayValueHolder>());
    default:
      return function(std::type_identity<CompositeValueHolder>());
  }
}

// The name and unit of a property of one of our composites: read directly
// from our holder, through the interface from any other property (a
// composite of ours may hold properties of another factory).
struct PropertyParts {
  const PropertyName* name;
  const View::Unit* unit;
};
inline PropertyParts PartsOf(const Construction::Property& property) {
  if (VirtualTableOf(&property) == inMemoryIdentities.property) {
    const auto& holder = static_cast<const PropertyHolder&>(property);
    return PropertyParts{&holder.Name(), &holder.OwnedUnit()};
  }
  return PropertyParts{&property.GetName(), &property.GetUnit()};
}

// `unit` as the Object<H> it is; only after InMemoryIndex named H's type.
template <class H>
const Object<H>& AsObject(const View::Unit& unit) noexcept {
  return static_cast<const Object<H>&>(static_cast<const Construction::Unit&>(unit));
}

// Asks the processor to start fetching the buffer behind one of our units
// whose own block is already on its way: a string's text, the slots of an
// array or a composite. Nothing for other units.
inline void PrefetchBufferOf(const View::Unit& unit) noexcept {
  switch (InMemoryIndex(unit)) {
    case kStringIndex:
      __builtin_prefetch(AsObject<ComplexValueHolder<Common::String>>(unit)
                             .Value()
                             .ComplexValueHolder<Common::String>::Get()
                             .data());
      break;
    case kArrayIndex:
      __builtin_prefetch(AsObject<ArrayValueHolder>(unit).Value().Elements().data());
      break;
    case kCompositeIndex:
      __builtin_prefetch(AsObject<CompositeValueHolder>(unit).Value().Properties().data());
      break;
    default:
      break;
  }
}

// Asks the processor to start fetching what a walk over the properties of
// one of our composites reads a few steps after `index`, in two stages: the
// property twelve ahead, with the block before it, which is its unit when
// both were made by our factory one after the other (the unit first); and
// the buffer of the unit four ahead (a string's text, an array's or a
// composite's slots), read from the property and the unit the first stage
// asked for eight steps earlier. The first stage reads nothing but the
// slot: a walk over a tree is bound by these fetches, not by its
// instructions, and the properties lie in the pages in the order they were
// made, not in name order.
inline void PrefetchProperties(const std::vector<PropertyPtr>& properties, size_t index) noexcept {
  const size_t size = properties.size();
  if (index + 12 < size) {
    const char* ahead = reinterpret_cast<const char*>(properties[index + 12].get());
    __builtin_prefetch(ahead - 48);
    __builtin_prefetch(ahead);
    __builtin_prefetch(ahead + 63);
  }
  if (index + 4 < size) {
    const Construction::Property& ahead = *properties[index + 4];
    if (VirtualTableOf(&ahead) == inMemoryIdentities.property) {
      PrefetchBufferOf(static_cast<const PropertyHolder&>(ahead).OwnedUnit());
    }
  }
}

// The same for the elements of one of our arrays: the unit six ahead (both
// lines a unit block may span), the buffer of the one three ahead.
inline void PrefetchElements(const std::vector<UnitPtr>& elements, size_t index) noexcept {
  const size_t size = elements.size();
  if (index + 6 < size) {
    const char* ahead = reinterpret_cast<const char*>(elements[index + 6].get());
    __builtin_prefetch(ahead);
    __builtin_prefetch(ahead + 55);
  }
  if (index + 3 < size) PrefetchBufferOf(*elements[index + 3]);
}

}  // namespace Por::Detail

#endif  // COMMON_POR_INTERNAL_IN_MEMORY_IDENTITY_H_
