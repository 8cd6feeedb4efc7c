#include "common/por/internal/in_memory_identity.h"

#include <utility>

#include "common/error.h"
#include "common/guid.h"
#include "common/por/array_value_holder.h"
#include "common/por/composite_value_holder.h"
#include "common/por/in_memory_unit_factory.h"
#include "common/por/internal/value_holders.h"
#include "common/string.h"

namespace Por::Detail {
namespace {

template <class H, class... Arguments>
const void* TableOfObject(Arguments&&... arguments) {
  const Object<H> probe(std::forward<Arguments>(arguments)...);
  return VirtualTableOf(&probe);
}

InMemoryIdentities Learn() {
  InMemoryIdentities made{};
  const void* tables[kValueTypeCount] = {
      TableOfObject<NilValueHolder>(),
      TableOfObject<ScalarValueHolder<bool>>(false),
      TableOfObject<ScalarValueHolder<unsigned char>>(static_cast<unsigned char>(0)),
      TableOfObject<ScalarValueHolder<signed char>>(static_cast<signed char>(0)),
      TableOfObject<ScalarValueHolder<unsigned short>>(static_cast<unsigned short>(0)),
      TableOfObject<ScalarValueHolder<short>>(static_cast<short>(0)),
      TableOfObject<ScalarValueHolder<unsigned int>>(0U),
      TableOfObject<ScalarValueHolder<int>>(0),
      TableOfObject<ScalarValueHolder<unsigned long long>>(0ULL),
      TableOfObject<ScalarValueHolder<long long>>(0LL),
      TableOfObject<ScalarValueHolder<double>>(0.0),
      TableOfObject<ComplexValueHolder<Blob>>(Blob()),
      TableOfObject<ComplexValueHolder<Guid>>(Guid()),
      TableOfObject<ComplexValueHolder<Common::String>>(Common::String()),
      TableOfObject<ComplexValueHolder<Common::Error>>(Common::Error()),
      TableOfObject<ArrayValueHolder>(),
      TableOfObject<CompositeValueHolder>(),
  };
  // The first shift that puts every table into a slot of its own; without
  // one the table stays empty and every unit takes the interface path.
  for (unsigned shift = 3; shift < 16; ++shift) {
    InMemoryIdentities::Slot slots[InMemoryIdentities::kSlots] = {};
    bool distinct = true;
    for (ValueTypeIndex index = 0; index < kValueTypeCount && distinct; ++index) {
      InMemoryIdentities::Slot& slot = slots[(reinterpret_cast<uintptr_t>(tables[index]) >> shift) &
                                             (InMemoryIdentities::kSlots - 1)];
      distinct = slot.table == nullptr;
      slot = InMemoryIdentities::Slot{tables[index], index};
    }
    if (!distinct) continue;
    for (size_t i = 0; i < InMemoryIdentities::kSlots; ++i) made.units[i] = slots[i];
    made.shift = shift;
    break;
  }
  // The one probe that allocates; without memory for it, properties are
  // read through their interface.
  try {
    const PropertyHolder property(PropertyName("probe"), UnitPtr(new Object<NilValueHolder>()));
    made.property = VirtualTableOf(&property);
  } catch (...) {
    made.property = nullptr;
  }
  const Construction::InMemoryUnitFactory factory;
  made.factory = VirtualTableOf(&factory);
  return made;
}

}  // namespace

// Zero (every unit foreign) until this initialiser has run.
InMemoryIdentities inMemoryIdentities = Learn();

}  // namespace Por::Detail
