/*
 * Allocates the host's units, traits and properties and returns them as owning interface pointers.
 * The methods that make units choose the value class for their type and go through Make, while
 * CreateTrait and CreateProperty take over a finished unit and wrap it. Arrays and composites
 * start out empty and are filled later through their own interfaces. GetHostUnitFactory gives
 * callers the one shared instance.
 */
#include "host/por/host_unit_factory.h"

#include <memory>
#include <utility>

#include "common/error.h"
#include "common/guid.h"
#include "host/por/host_units.h"

namespace PorHost {
namespace {

// Value is named by the caller and the argument types are deduced. The arguments are forwarded to
// the constructor of Unit<Value>; nil, arrays and composites pass none.
template <class Value, class... Arguments>
Por::UnitPtr Make(Arguments&&... arguments) {
  return std::make_unique<Unit<Value>>(std::forward<Arguments>(arguments)...);
}

}  // namespace

Por::UnitPtr HostUnitFactory::CreateNil() { return Make<NilValue>(); }
Por::UnitPtr HostUnitFactory::CreateBoolean(bool value) { return Make<ScalarValue<bool>>(value); }
Por::UnitPtr HostUnitFactory::CreateByte(unsigned char value) {
  return Make<ScalarValue<unsigned char>>(value);
}
Por::UnitPtr HostUnitFactory::CreateSByte(signed char value) {
  return Make<ScalarValue<signed char>>(value);
}
Por::UnitPtr HostUnitFactory::CreateWord(unsigned short value) {
  return Make<ScalarValue<unsigned short>>(value);
}
Por::UnitPtr HostUnitFactory::CreateSWord(short value) { return Make<ScalarValue<short>>(value); }
Por::UnitPtr HostUnitFactory::CreateDWord(unsigned int value) {
  return Make<ScalarValue<unsigned int>>(value);
}
Por::UnitPtr HostUnitFactory::CreateSDWord(int value) { return Make<ScalarValue<int>>(value); }
Por::UnitPtr HostUnitFactory::CreateQWord(unsigned long long value) {
  return Make<ScalarValue<unsigned long long>>(value);
}
Por::UnitPtr HostUnitFactory::CreateSQWord(long long value) {
  return Make<ScalarValue<long long>>(value);
}
Por::UnitPtr HostUnitFactory::CreateDouble(double value) {
  return Make<ScalarValue<double>>(value);
}
Por::UnitPtr HostUnitFactory::CreateBlob(const Por::Blob& value) {
  return Make<ComplexValue<Por::Blob>>(value);
}
Por::UnitPtr HostUnitFactory::CreateGuid(const Por::Guid& value) {
  return Make<ComplexValue<Por::Guid>>(value);
}

// With a length of 0 the text pointer is not used at all, so CreateString(nullptr, 0) gives an
// empty string. Otherwise `length` counts char16_t units, and a NUL among them is kept.
Por::UnitPtr HostUnitFactory::CreateString(const char16_t* text, size_t length) {
  return Make<ComplexValue<Common::String>>(length == 0 ? Common::String()
                                                        : Common::String(text, length));
}

Por::UnitPtr HostUnitFactory::CreateError(const Common::Error& value) {
  return Make<ComplexValue<Common::Error>>(value);
}

Por::UnitPtr HostUnitFactory::CreateArray() { return Make<ArrayValue>(); }
Por::UnitPtr HostUnitFactory::CreateComposite() { return Make<CompositeValue>(); }

Por::TraitPtr HostUnitFactory::CreateTrait(const Por::PropertyName& name, Por::UnitPtr unit) {
  // When Trait refuses an empty unit, the new-expression frees its storage.
  return std::make_unique<Trait>(name, std::move(unit));
}

// The unit is taken by value, so it is gone for the caller even when Property refuses to be built.
Por::PropertyPtr HostUnitFactory::CreateProperty(const Por::PropertyName& name, Por::UnitPtr unit) {
  return std::make_unique<Property>(name, std::move(unit));
}

HostUnitFactory& GetHostUnitFactory() {
  // A function-local static: constructed once, under the compiler's guard,
  // by the first caller; destroyed at unload.
  static HostUnitFactory factory;
  return factory;
}

}  // namespace PorHost
