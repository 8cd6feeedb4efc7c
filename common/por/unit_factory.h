// Por::Construction::UnitFactory: creates units, properties and traits.
//
// Every unit is created by a factory and starts with an empty trait set. The
// library's own factory is InMemoryUnitFactory (in_memory_unit_factory.h);
// the host supplies another through its value-tree library. Code that builds
// units takes the factory as a parameter and never assumes which one it gets,
// so units from either may be mixed in one tree.
//
//   Por::UnitPtr object = factory.CreateComposite();
//   ... object->Accept(builder) to reach the CompositeValue, then
//   composite.Set(factory.CreateProperty("ID", factory.CreateQWord(7)));
//
// The creation operations follow the type-index order (value_type.h). Values
// are copied into the new unit. Failing allocations throw std::bad_alloc.
//
// Thread safety: the in-memory factory has no state and may be used from any
// thread at once; other factories say so themselves.
//
// Part of the host contract (cmake/HostContract.cmake): fixed layout.
#ifndef COMMON_POR_UNIT_FACTORY_H_
#define COMMON_POR_UNIT_FACTORY_H_

#include <cstddef>

#include "common/non_copyable.h"
#include "common/por/property.h"
#include "common/por/property_name.h"
#include "common/por/trait.h"
#include "common/por/unit.h"
#include "common/por/unit_fwd.h"
#include "common/por/value_type.h"

namespace Por::Construction {

class UnitFactory : private Common::NonCopyable {
 public:
  virtual ~UnitFactory() = default;

  // Each returns a new unit holding the value (a copy of it), with no traits.
  virtual UnitPtr CreateNil() = 0;
  virtual UnitPtr CreateBoolean(bool value) = 0;
  virtual UnitPtr CreateByte(unsigned char value) = 0;
  virtual UnitPtr CreateSByte(signed char value) = 0;
  virtual UnitPtr CreateWord(unsigned short value) = 0;
  virtual UnitPtr CreateSWord(short value) = 0;
  virtual UnitPtr CreateDWord(unsigned int value) = 0;
  virtual UnitPtr CreateSDWord(int value) = 0;
  virtual UnitPtr CreateQWord(unsigned long long value) = 0;
  virtual UnitPtr CreateSQWord(long long value) = 0;
  virtual UnitPtr CreateDouble(double value) = 0;
  virtual UnitPtr CreateBlob(const Blob& value) = 0;
  virtual UnitPtr CreateGuid(const Guid& value) = 0;
  // Copies `length` UTF-16 code units from `text` (which may be null when
  // `length` is 0); the text need not be NUL-terminated and may contain NUL.
  virtual UnitPtr CreateString(const char16_t* text, size_t length) = 0;
  // The in-memory factory keeps a success value as it is and stores a deep
  // copy of any other error, so the unit shares no node with `value`.
  virtual UnitPtr CreateError(const Common::Error& value) = 0;
  // An empty array.
  virtual UnitPtr CreateArray() = 0;
  // An empty composite.
  virtual UnitPtr CreateComposite() = 0;
  // Returns a trait named `name` (a copy of the name, see property_name.h)
  // that owns `unit`. Throws Por::ModuleError 0xFA000B when `unit` is empty;
  // nothing leaks then.
  virtual TraitPtr CreateTrait(const PropertyName& name, UnitPtr unit) = 0;
  // Returns a property named `name` that owns `unit`. Throws
  // Por::ModuleError 0xFA000B when `unit` is empty; nothing leaks then.
  virtual PropertyPtr CreateProperty(const PropertyName& name, UnitPtr unit) = 0;
};

}  // namespace Por::Construction

#endif  // COMMON_POR_UNIT_FACTORY_H_
