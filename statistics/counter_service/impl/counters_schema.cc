/*
 * Builds the key of a machine's counters object, and the object itself with its class, its key and
 * an empty set of values. The key is made first and passed to MakeCountersObject, which copies it,
 * so the caller keeps its own. The narrow and wide spellings of the class name are compared at
 * compile time.
 */
#include "statistics/counter_service/impl/counters_schema.h"

#include <iterator>
#include <utility>

#include "common/por/const_data_accessor.h"

namespace Statistics {

namespace {

// The narrow trait name is the class name's text, one byte per unit: the
// class name is ASCII.
constexpr bool IsNarrowFormOf(const char* narrow, const char16_t* wide) {
  for (;; ++narrow, ++wide) {
    // Testing for a mismatch before the end makes a shorter string of either kind fail at its
    // terminator, so neither is read past its end.
    if (*wide >= 0x80 || static_cast<char16_t>(static_cast<unsigned char>(*narrow)) != *wide)
      return false;
    if (*wide == u'\0') return true;
  }
}
static_assert(IsNarrowFormOf(kCountersClassTraitName, kCountersClassName));

}  // namespace

Por::UnitPtr MakeCountersKey(const Common::Guid& machine, Por::Construction::UnitFactory& factory) {
  Por::UnitPtr key = factory.CreateGuid(machine);
  Por::Util::AddNilTrait(*key, kPrimaryKeyName, factory);
  Por::Util::AddNilTrait(*key, kCountersClassTraitName, factory);
  return key;
}

Por::UnitPtr MakeCountersObject(const Por::View::Unit& key,
                                Por::Construction::UnitFactory& factory) {
  Por::UnitPtr object = factory.CreateComposite();
  // The array size counts the terminator, so one is taken off: 21 units become a string of 20.
  Por::Util::AddTrait(*object, kIsName,
                      factory.CreateString(kCountersClassName, std::size(kCountersClassName) - 1),
                      factory);
  Por::Util::AddPropertyCopy(*object, kIdName, key, factory);
  Por::Util::AddPropertyWithUnit(*object, kValuesName, factory.CreateComposite(), factory);
  return object;
}

}  // namespace Statistics
