// PorHost::HostUnitFactory: the value-tree unit factory of libpor.so, the
// one GetPorViewUnitFactory hands out unless a test host installed another
// (por_control.h).
//
//   Por::Construction::UnitFactory& factory = PorHost::GetHostUnitFactory();
//   Por::UnitPtr id = factory.CreateQWord(7);
//
// It makes the host's own units (host_units.h), each with an empty trait
// set. Values are copied into the new unit, except that CreateError shares
// the given error's reference-counted node chain (as the error value's Set
// does); it never deep-copies an error. CreateTrait and CreateProperty throw
// Por::ModuleError 0xFA000B for an empty unit. Failing allocations throw
// std::bad_alloc.
//
// Thread safety: the factory has no state; it may be used from any thread
// at once.
#ifndef HOST_POR_HOST_UNIT_FACTORY_H_
#define HOST_POR_HOST_UNIT_FACTORY_H_

#include <cstddef>

#include "common/por/unit_factory.h"

namespace PorHost {

class HostUnitFactory final : public Por::Construction::UnitFactory {
 public:
  HostUnitFactory() = default;

  Por::UnitPtr CreateNil() override;
  Por::UnitPtr CreateBoolean(bool value) override;
  Por::UnitPtr CreateByte(unsigned char value) override;
  Por::UnitPtr CreateSByte(signed char value) override;
  Por::UnitPtr CreateWord(unsigned short value) override;
  Por::UnitPtr CreateSWord(short value) override;
  Por::UnitPtr CreateDWord(unsigned int value) override;
  Por::UnitPtr CreateSDWord(int value) override;
  Por::UnitPtr CreateQWord(unsigned long long value) override;
  Por::UnitPtr CreateSQWord(long long value) override;
  Por::UnitPtr CreateDouble(double value) override;
  Por::UnitPtr CreateBlob(const Por::Blob& value) override;
  Por::UnitPtr CreateGuid(const Por::Guid& value) override;
  // `text` may be null when `length` is 0.
  Por::UnitPtr CreateString(const char16_t* text, size_t length) override;
  Por::UnitPtr CreateError(const Common::Error& value) override;
  Por::UnitPtr CreateArray() override;
  Por::UnitPtr CreateComposite() override;
  Por::TraitPtr CreateTrait(const Por::PropertyName& name, Por::UnitPtr unit) override;
  Por::PropertyPtr CreateProperty(const Por::PropertyName& name, Por::UnitPtr unit) override;
};

// Returns the process-wide host factory, created on first use (thread-safe)
// and destroyed when libpor.so is unloaded.
HostUnitFactory& GetHostUnitFactory();

}  // namespace PorHost

#endif  // HOST_POR_HOST_UNIT_FACTORY_H_
