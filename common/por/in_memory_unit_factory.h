// Por::Construction::InMemoryUnitFactory: the library's own unit factory.
//
// Creates Por::Object units (internal/object.h): one block per unit, the holder and
// a pointer to the trait set inline; strings, blobs and containers add their
// own buffers when they have content, and the trait set comes with the first
// trait. Properties and traits are Por::PropertyHolder and Por::TraitHolder.
// Units, properties, traits and trait sets are carved from the calling
// thread's unit pages (internal/unit_pages.h), one after the other, so what is made
// together lies together; each is still freed on its own, on any thread,
// and outlives the factory and the call that made it.
//
// The factory has no state of its own: make one on the stack where one is
// needed, or use the shared instance.
//
//   Por::Construction::UnitFactory& factory = Por::Construction::GetSharedUnitFactory();
//   Por::UnitPtr count = factory.CreateQWord(5);
//
// CreateError keeps a success value as it is and stores a deep copy of any
// other error (its chain written out and read back, see
// common/error_serialization.h), so the unit shares no node with the
// caller's error; a later Set of the value shares the argument instead.
//
// Thread safety: stateless; every operation may be called from any thread.
#ifndef COMMON_POR_IN_MEMORY_UNIT_FACTORY_H_
#define COMMON_POR_IN_MEMORY_UNIT_FACTORY_H_

#include <cstddef>

#include "common/por/property_name.h"
#include "common/por/unit_factory.h"
#include "common/por/unit_fwd.h"
#include "common/por/value_type.h"

namespace Por::Construction {

class InMemoryUnitFactory : public UnitFactory {
 public:
  InMemoryUnitFactory() noexcept = default;
  ~InMemoryUnitFactory() override;

  UnitPtr CreateNil() override;
  UnitPtr CreateBoolean(bool value) override;
  UnitPtr CreateByte(unsigned char value) override;
  UnitPtr CreateSByte(signed char value) override;
  UnitPtr CreateWord(unsigned short value) override;
  UnitPtr CreateSWord(short value) override;
  UnitPtr CreateDWord(unsigned int value) override;
  UnitPtr CreateSDWord(int value) override;
  UnitPtr CreateQWord(unsigned long long value) override;
  UnitPtr CreateSQWord(long long value) override;
  UnitPtr CreateDouble(double value) override;
  UnitPtr CreateBlob(const Blob& value) override;
  UnitPtr CreateGuid(const Guid& value) override;
  UnitPtr CreateString(const char16_t* text, size_t length) override;
  UnitPtr CreateError(const Common::Error& value) override;
  UnitPtr CreateArray() override;
  UnitPtr CreateComposite() override;
  TraitPtr CreateTrait(const PropertyName& name, UnitPtr unit) override;
  PropertyPtr CreateProperty(const PropertyName& name, UnitPtr unit) override;
};

// Returns the process-wide in-memory factory, created on first use under a
// process-wide lock and destroyed at library unload (in reverse order of
// construction with the library's other process-wide objects). May be called
// from any thread; every caller gets the same object. Do not use it from
// destructors that run after it has been destroyed.
InMemoryUnitFactory& GetSharedUnitFactory();

}  // namespace Por::Construction

#endif  // COMMON_POR_IN_MEMORY_UNIT_FACTORY_H_
