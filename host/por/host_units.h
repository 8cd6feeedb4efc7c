// The host's own value-tree units: libpor.so's implementation of every unit
// interface of the three access layers (unit, nil, scalar and complex
// values, array, composite, property, trait and trait set).
//
// These are made only by PorHost::HostUnitFactory (host_unit_factory.h) and
// reached by everyone else only through the interfaces; nothing outside
// libpor.so names these classes. They take owned parts of any unit
// implementation (a host composite may hold an add-on's property and the
// other way round) and read those parts through the interfaces only.
//
// Simple on purpose: one unit object per value type (Unit<Value>), arrays as
// a vector of UnitPtr, composites as a vector of PropertyPtr sorted by the
// strcmp order of the names, trait sets as a vector of TraitPtr sorted by
// name and then by the host's unit order (host_unit_compare.h). Lookups are
// binary searches over the names; traits of one name are scanned.
//
// Units, properties, traits and the storage of arrays and trait sets come
// from the host's block pool (host_block_pool.h): a block freed on another
// thread than its maker's is reused by the maker, not handed to the heap.
// A composite's list stays a plain vector: property cursors refer to it.
//
// Refusals (host_refusals.h), each leaving the container unchanged:
//   0xFA000B  an empty unit handed to CreateProperty, CreateTrait or an
//             array's InsertAt, PushBack, PushFront (owned form); an empty
//             property to Set; an empty trait to Add;
//   0xFA000F  ProcessAt or RemoveAt at or past the end, InsertAt past the
//             end (the size itself appends).
// ProcessFront and ProcessBack on an empty array are outside the contract
// and not checked.
//
// The read-only InsertAt, PushBack and PushFront of the Modification layer
// deep-copy their source with the host's process-wide factory.
//
// Thread safety: nothing locks. A tree may be read from several threads
// while nobody changes it; any change needs exclusive access.
#ifndef HOST_POR_HOST_UNITS_H_
#define HOST_POR_HOST_UNITS_H_

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/guid.h"
#include "common/por/array_value.h"
#include "common/por/composite_value.h"
#include "common/por/item_processor.h"
#include "common/por/property.h"
#include "common/por/property_cursor.h"
#include "common/por/property_name.h"
#include "common/por/trait.h"
#include "common/por/traits.h"
#include "common/por/unit.h"
#include "common/por/unit_fwd.h"
#include "common/por/unit_visitor.h"
#include "common/por/value.h"
#include "common/por/value_type.h"
#include "host/por/host_block_pool.h"

namespace PorHost {

class NilValue final : public Por::Construction::NilValue {};

template <class T>
class ScalarValue final : public Por::Construction::ScalarValue<T> {
 public:
  explicit ScalarValue(T value) : value_(value) {}

  T Get() const override { return value_; }
  void Set(T value) override { value_ = value; }

 private:
  T value_;
};

// Blob, GUID, string and error values. Set copies the argument; an error
// value shares the argument's node chain and releases its old one.
template <class T>
class ComplexValue final : public Por::Construction::ComplexValue<T> {
 public:
  explicit ComplexValue(T value) : value_(std::move(value)) {}

  const T& Get() const override { return value_; }
  void Set(const T& value) override {
    if (&value != &value_) value_ = value;
  }

 private:
  T value_;
};

class ArrayValue final : public Por::Construction::ArrayValue {
 public:
  ArrayValue() = default;

  bool IsEmpty() const override;
  size_t GetSize() const override;
  void ProcessFront(Por::ItemProcessor<const Por::View::Unit>& processor) const override;
  void ProcessBack(Por::ItemProcessor<const Por::View::Unit>& processor) const override;
  void ProcessAt(size_t index, Por::ItemProcessor<const Por::View::Unit>& processor) const override;
  void ForEach(Por::ItemProcessor<const Por::View::Unit>& processor) const override;

  void Clear() override;
  void InsertAt(size_t index, const Por::View::Unit& unit) override;
  void RemoveAt(size_t index) override;
  void ProcessFront(Por::ItemProcessor<Por::Modification::Unit>& processor) override;
  void ProcessBack(Por::ItemProcessor<Por::Modification::Unit>& processor) override;
  void PushBack(const Por::View::Unit& unit) override;
  void PushFront(const Por::View::Unit& unit) override;
  void PopBack() override;
  void PopFront() override;
  void ProcessAt(size_t index, Por::ItemProcessor<Por::Modification::Unit>& processor) override;
  void ForEach(Por::ItemProcessor<Por::Modification::Unit>& processor) override;

  void InsertAt(size_t index, Por::UnitPtr unit) override;
  void ProcessFront(Por::ItemProcessor<Por::Construction::Unit>& processor) override;
  void ProcessBack(Por::ItemProcessor<Por::Construction::Unit>& processor) override;
  void PushBack(Por::UnitPtr unit) override;
  void PushFront(Por::UnitPtr unit) override;
  void ProcessAt(size_t index, Por::ItemProcessor<Por::Construction::Unit>& processor) override;
  void ForEach(Por::ItemProcessor<Por::Construction::Unit>& processor) override;

  // Destroys the elements in order.
  ~ArrayValue() override { Clear(); }

 private:
  std::vector<Por::UnitPtr, PooledAllocator<Por::UnitPtr>>
      elements_;  // never holds an empty pointer
};

class CompositeValue final : public Por::Construction::CompositeValue {
 public:
  CompositeValue() = default;

  void ForEach(Por::ItemProcessor<const Por::View::Property>& processor) const override;
  bool Find(const Por::PropertyName& name,
            Por::ItemProcessor<const Por::View::Property>& processor) const override;
  Por::PropertyCursor<const Por::View::Property> GetCursor() const override;

  void ForEach(Por::ItemProcessor<Por::Modification::Property>& processor) override;
  bool Find(const Por::PropertyName& name,
            Por::ItemProcessor<Por::Modification::Property>& processor) override;

  void ForEach(Por::ItemProcessor<Por::Construction::Property>& processor) override;
  bool Find(const Por::PropertyName& name,
            Por::ItemProcessor<Por::Construction::Property>& processor) override;
  void Set(Por::PropertyPtr property) override;
  void Remove(const Por::PropertyName& name) override;
  Por::PropertyCursor<Por::Construction::Property> GetCursor() override;

 private:
  // The property named `name`, or null.
  Por::Construction::Property* Lookup(const Por::PropertyName& name) const;

  // Sorted by the strcmp order of the names, which are unique; never holds
  // an empty pointer. The heap's own vector, as the cursors take it.
  std::vector<Por::PropertyPtr> properties_;
};

class Property final : public Por::Construction::Property, public PooledBlock {
 public:
  // Copies `name` (as PropertyName copies) and takes `unit`. Throws
  // Por::ModuleError 0xFA000B when `unit` is empty.
  Property(const Por::PropertyName& name, Por::UnitPtr unit);

  const Por::PropertyName& GetName() const override { return name_; }
  const Por::View::Unit& GetUnit() const override { return *unit_; }
  Por::Construction::Unit& GetUnit() override { return *unit_; }

 private:
  Por::PropertyName name_;
  Por::UnitPtr unit_;
};

class Trait final : public Por::View::Trait, public PooledBlock {
 public:
  // Copies `name` and takes `unit`. Throws Por::ModuleError 0xFA000B when
  // `unit` is empty.
  Trait(const Por::PropertyName& name, Por::UnitPtr unit);

  const Por::PropertyName& GetName() const override { return name_; }
  const Por::View::Unit& GetUnit() const override { return *unit_; }

 private:
  Por::PropertyName name_;
  Por::UnitPtr unit_;
};

class Traits final : public Por::Construction::Traits {
 public:
  Traits() = default;

  void ForEach(Por::ItemProcessor<const Por::View::Trait>& processor) const override;
  void ForEachNamed(const Por::PropertyName& name,
                    Por::ItemProcessor<const Por::View::Trait>& processor) const override;
  void Add(Por::TraitPtr trait) override;
  uint32_t Remove(const Por::PropertyName& name) override;

 private:
  using List = std::vector<Por::TraitPtr, PooledAllocator<Por::TraitPtr>>;
  using Iterator = List::const_iterator;
  std::pair<Iterator, Iterator> NameRange(const char* name) const;

  // Sorted by name (strcmp), then by the host's unit order; no two entries
  // are equal; never holds an empty pointer.
  List traits_;
};

// A unit holding a `Value` (one of the value classes above) and a trait set.
template <class Value>
class Unit final : public Por::Construction::Unit, public PooledBlock {
 public:
  template <class... Arguments>
  explicit Unit(Arguments&&... arguments) : value_(std::forward<Arguments>(arguments)...) {}

  void Accept(Por::View::UnitReader& reader) const override { reader.Visit(value_); }
  const Por::View::Traits& GetTraits() const override { return traits_; }
  void Accept(Por::Modification::UnitWriter& writer) override { writer.Visit(value_); }
  void Accept(Por::Construction::UnitBuilder& builder) override { builder.Visit(value_); }
  Por::Construction::Traits& GetTraits() override { return traits_; }

 private:
  // Declared first, so destroyed after the traits.
  Value value_;
  Traits traits_;
};

}  // namespace PorHost

#endif  // HOST_POR_HOST_UNITS_H_
