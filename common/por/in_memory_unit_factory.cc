#include "common/por/in_memory_unit_factory.h"

#include <atomic>
#include <memory>
#include <utility>

#include "common/error.h"
#include "common/error_serialization.h"
#include "common/guid.h"
#include "common/por/array_value_holder.h"
#include "common/por/composite_value_holder.h"
#include "common/por/internal/object.h"
#include "common/por/internal/value_holders.h"
#include "common/por/property_holder.h"
#include "common/por/trait_holder.h"
#include "common/string.h"
#include "common/unix/recursive_lock.h"

namespace Por::Construction {
namespace {

template <class Holder, class... Arguments>
UnitPtr Make(Arguments&&... arguments) {
  return UnitPtr(new Object<Holder>(std::forward<Arguments>(arguments)...));
}

// A copy of `error` that shares no node with it: success stays as it is, a
// failure's chain is written out and read back, each node answering the
// parameter-name list of its source (so the copy compares equal to it).
Common::Error DeepCopy(const Common::Error& error) {
  if (error.GetCode() == Common::Success.GetCode()) return error;
  return Common::CopyError(error);
}

// Guards the creation of the shared factory.
constinit Common::RecursiveLock sharedFactoryLock;
// Set once the shared factory exists, so that later calls skip the lock.
constinit std::atomic<InMemoryUnitFactory*> sharedFactory{nullptr};

}  // namespace

InMemoryUnitFactory::~InMemoryUnitFactory() = default;

UnitPtr InMemoryUnitFactory::CreateNil() { return Make<NilValueHolder>(); }

UnitPtr InMemoryUnitFactory::CreateBoolean(bool value) {
  return Make<ScalarValueHolder<bool>>(value);
}

UnitPtr InMemoryUnitFactory::CreateByte(unsigned char value) {
  return Make<ScalarValueHolder<unsigned char>>(value);
}

UnitPtr InMemoryUnitFactory::CreateSByte(signed char value) {
  return Make<ScalarValueHolder<signed char>>(value);
}

UnitPtr InMemoryUnitFactory::CreateWord(unsigned short value) {
  return Make<ScalarValueHolder<unsigned short>>(value);
}

UnitPtr InMemoryUnitFactory::CreateSWord(short value) {
  return Make<ScalarValueHolder<short>>(value);
}

UnitPtr InMemoryUnitFactory::CreateDWord(unsigned int value) {
  return Make<ScalarValueHolder<unsigned int>>(value);
}

UnitPtr InMemoryUnitFactory::CreateSDWord(int value) { return Make<ScalarValueHolder<int>>(value); }

UnitPtr InMemoryUnitFactory::CreateQWord(unsigned long long value) {
  return Make<ScalarValueHolder<unsigned long long>>(value);
}

UnitPtr InMemoryUnitFactory::CreateSQWord(long long value) {
  return Make<ScalarValueHolder<long long>>(value);
}

UnitPtr InMemoryUnitFactory::CreateDouble(double value) {
  return Make<ScalarValueHolder<double>>(value);
}

UnitPtr InMemoryUnitFactory::CreateBlob(const Blob& value) {
  return Make<ComplexValueHolder<Blob>>(value);
}

UnitPtr InMemoryUnitFactory::CreateGuid(const Guid& value) {
  return Make<ComplexValueHolder<Guid>>(value);
}

UnitPtr InMemoryUnitFactory::CreateString(const char16_t* text, size_t length) {
  // A null text is allowed only with length 0; it makes the empty string.
  Common::String value = length == 0 ? Common::String() : Common::String(text, length);
  return Make<ComplexValueHolder<Common::String>>(std::move(value));
}

UnitPtr InMemoryUnitFactory::CreateError(const Common::Error& value) {
  return Make<ComplexValueHolder<Common::Error>>(DeepCopy(value));
}

UnitPtr InMemoryUnitFactory::CreateArray() { return Make<ArrayValueHolder>(); }

UnitPtr InMemoryUnitFactory::CreateComposite() { return Make<CompositeValueHolder>(); }

TraitPtr InMemoryUnitFactory::CreateTrait(const PropertyName& name, UnitPtr unit) {
  // If the holder refuses an empty unit, `new` frees its memory again.
  return TraitPtr(new TraitHolder(name, std::move(unit)));
}

PropertyPtr InMemoryUnitFactory::CreateProperty(const PropertyName& name, UnitPtr unit) {
  return PropertyPtr(new PropertyHolder(name, std::move(unit)));
}

InMemoryUnitFactory& GetSharedUnitFactory() {
  // Acquire pairs with the release below: a thread that sees the pointer
  // sees the constructed factory.
  if (InMemoryUnitFactory* factory = sharedFactory.load(std::memory_order_acquire)) return *factory;
  Common::RecursiveLockGuard guard(sharedFactoryLock);
  // Constructed once, under the lock; its destructor is registered at that
  // moment, so it is destroyed at unload in reverse order of construction.
  static InMemoryUnitFactory factory;
  sharedFactory.store(&factory, std::memory_order_release);
  return factory;
}

}  // namespace Por::Construction
