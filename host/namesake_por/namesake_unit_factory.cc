/*
 * Builds trees of values in memory and lets callers read and change them only through the Por
 * interfaces. The factory wraps a holder in an Object, whose Accept methods hand that holder to a
 * reader, writer or builder; arrays and composites are created empty and filled through the
 * interface a builder is given. Arrays own child units, composites own properties, and a property
 * owns its unit, so a tree is freed from its root. Operations outside the supported set end in
 * NotOffered, which throws.
 */
#include "host/namesake_por/namesake_unit_factory.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/por/array_value.h"
#include "common/por/composite_value.h"
#include "common/por/item_processor.h"
#include "common/por/property.h"
#include "common/por/property_name.h"
#include "common/por/trait.h"
#include "common/por/traits.h"
#include "common/por/unit.h"
#include "common/por/unit_visitor.h"
#include "common/por/value.h"
#include "common/string.h"

// Deliberately the add-on's names, in the add-on's namespace.
namespace Por {
namespace {

// No method reads this value; it only fills words placed ahead of the real fields.
constexpr uint64_t kDecoy = 0x5A5A5A5A5A5A5A5AULL;

// Being noreturn, it can be the whole body of an override that returns a value, with no dummy
// return statement.
[[noreturn]] void NotOffered() { throw std::logic_error("not offered by the namesake factory"); }

}  // namespace

// This class and the holders below stay outside the unnamed namespace, since inside it their type
// names would no longer be the plain Por ones.
class NilValueHolder final : public Construction::NilValue {
  [[maybe_unused]] uint64_t decoy_[2] = {kDecoy, kDecoy};
};

// Keeps the complement of the value: an unsigned long long 5 is stored as 0xFFFFFFFFFFFFFFFA, and
// Get complements it back to 5. T must be an integer type for which two complements cancel out;
// bool is not one, as ~ promotes it to int and false would read back as true.
template <class T>
class ScalarValueHolder final : public Construction::ScalarValue<T> {
 public:
  explicit ScalarValueHolder(T value) : inverted_(~value) {}
  T Get() const override { return ~inverted_; }
  void Set(T value) override { inverted_ = ~value; }

 private:
  [[maybe_unused]] uint64_t decoy_[2] = {kDecoy, kDecoy};
  T inverted_;
};

template <class T>
class ComplexValueHolder final : public Construction::ComplexValue<T> {
 public:
  explicit ComplexValueHolder(T value) : value_(std::move(value)) {}
  // The reference is to the stored value itself, so it lasts only as long as the holder and shows
  // the effect of a later Set.
  const T& Get() const override { return value_; }
  void Set(const T& value) override { value_ = value; }

 private:
  [[maybe_unused]] uint64_t decoy_[3] = {0, 0, 0};
  T value_;
};

// The same elements are offered at three levels, View, Modification and Construction, which differ
// in what the processor may do with a unit. The walks dereference elements without a test, so a
// null UnitPtr must not be added.
class ArrayValueHolder final : public Construction::ArrayValue {
 public:
  bool IsEmpty() const override { return elements_.empty(); }
  size_t GetSize() const override { return elements_.size(); }
  // The vector must not be empty here or in the other front and back calls, as front() and back()
  // are undefined then; callers test IsEmpty first.
  void ProcessFront(ItemProcessor<const View::Unit>& processor) const override {
    processor.Process(*elements_.front());
  }
  void ProcessBack(ItemProcessor<const View::Unit>& processor) const override {
    processor.Process(*elements_.back());
  }
  // Unlike the front and back calls, at() checks its argument and throws std::out_of_range for a
  // bad index.
  void ProcessAt(size_t index, ItemProcessor<const View::Unit>& processor) const override {
    processor.Process(*elements_.at(index));
  }
  // A true result from Process ends the walk. The processor must not add or remove elements of
  // this array meanwhile, as that would invalidate the loop's iterators.
  void ForEach(ItemProcessor<const View::Unit>& processor) const override {
    for (const UnitPtr& element : elements_) {
      if (processor.Process(*element)) return;
    }
  }
  void Clear() override { elements_.clear(); }
  void InsertAt(size_t, const View::Unit&) override { NotOffered(); }
  // The index is not checked and must be below GetSize().
  void RemoveAt(size_t index) override {
    elements_.erase(elements_.begin() + static_cast<std::ptrdiff_t>(index));
  }
  void ProcessFront(ItemProcessor<Modification::Unit>& processor) override {
    processor.Process(*elements_.front());
  }
  void ProcessBack(ItemProcessor<Modification::Unit>& processor) override {
    processor.Process(*elements_.back());
  }
  void PushBack(const View::Unit&) override { NotOffered(); }
  void PushFront(const View::Unit&) override { NotOffered(); }
  void PopBack() override {
    if (!elements_.empty()) elements_.pop_back();
  }
  void PopFront() override {
    if (!elements_.empty()) elements_.erase(elements_.begin());
  }
  void ProcessAt(size_t index, ItemProcessor<Modification::Unit>& processor) override {
    processor.Process(*elements_.at(index));
  }
  void ForEach(ItemProcessor<Modification::Unit>& processor) override {
    for (UnitPtr& element : elements_) {
      if (processor.Process(*element)) return;
    }
  }
  // The index may run from 0 to GetSize() inclusive, the latter appending; a larger one is
  // undefined.
  void InsertAt(size_t index, UnitPtr unit) override {
    elements_.insert(elements_.begin() + static_cast<std::ptrdiff_t>(index), std::move(unit));
  }
  void ProcessFront(ItemProcessor<Construction::Unit>& processor) override {
    processor.Process(*elements_.front());
  }
  void ProcessBack(ItemProcessor<Construction::Unit>& processor) override {
    processor.Process(*elements_.back());
  }
  void PushBack(UnitPtr unit) override { elements_.push_back(std::move(unit)); }
  void PushFront(UnitPtr unit) override { elements_.insert(elements_.begin(), std::move(unit)); }
  void ProcessAt(size_t index, ItemProcessor<Construction::Unit>& processor) override {
    processor.Process(*elements_.at(index));
  }
  void ForEach(ItemProcessor<Construction::Unit>& processor) override {
    for (UnitPtr& element : elements_) {
      if (processor.Process(*element)) return;
    }
  }

 private:
  // Read as the add-on's vector, these would be an empty one.
  [[maybe_unused]] uint64_t decoy_[3] = {0, 0, 0};
  std::vector<UnitPtr> elements_;
};

// Keeps properties sorted by the strcmp order of their names, with no name twice. Set is the only
// way in and upholds both rules, so ForEach visits properties in name order whatever order they
// were set in.
class CompositeValueHolder final : public Construction::CompositeValue {
 public:
  void ForEach(ItemProcessor<const View::Property>& processor) const override { Each(processor); }
  bool Find(const PropertyName& name,
            ItemProcessor<const View::Property>& processor) const override {
    return FindIn(name, processor);
  }
  PropertyCursor<const View::Property> GetCursor() const override { NotOffered(); }
  void ForEach(ItemProcessor<Modification::Property>& processor) override { Each(processor); }
  bool Find(const PropertyName& name, ItemProcessor<Modification::Property>& processor) override {
    return FindIn(name, processor);
  }
  void ForEach(ItemProcessor<Construction::Property>& processor) override { Each(processor); }
  bool Find(const PropertyName& name, ItemProcessor<Construction::Property>& processor) override {
    return FindIn(name, processor);
  }
  void Set(PropertyPtr property) override {
    auto position = properties_.begin();
    // Stops at the first name not less than the new one, which is either the same name or the
    // place to insert. With a and c present, setting b stops at c and goes in before it, while
    // setting c stops there too and replaces the old property.
    while (position != properties_.end() &&
           std::strcmp((*position)->GetName().GetText(), property->GetName().GetText()) < 0) {
      ++position;
    }
    if (position != properties_.end() &&
        std::strcmp((*position)->GetName().GetText(), property->GetName().GetText()) == 0) {
      *position = std::move(property);
    } else {
      properties_.insert(position, std::move(property));
    }
  }
  void Remove(const PropertyName& name) override {
    for (auto it = properties_.begin(); it != properties_.end(); ++it) {
      if (std::strcmp((*it)->GetName().GetText(), name.GetText()) == 0) {
        // The erase invalidates the iterator, so the loop must end here; as names are unique,
        // there is no second match to look for. An absent name changes nothing.
        properties_.erase(it);
        return;
      }
    }
  }
  PropertyCursor<Construction::Property> GetCursor() override { NotOffered(); }

 private:
  // One const template serves all three levels: constness of the vector does not extend to the
  // properties its pointers refer to, and P decides how much of a property the processor sees.
  template <class P>
  void Each(ItemProcessor<P>& processor) const {
    for (const PropertyPtr& property : properties_) {
      if (processor.Process(*property)) return;
    }
  }
  template <class P>
  bool FindIn(const PropertyName& name, ItemProcessor<P>& processor) const {
    for (const PropertyPtr& property : properties_) {
      if (std::strcmp(property->GetName().GetText(), name.GetText()) == 0) {
        // The processor's result is ignored, since true from FindIn means that the name exists,
        // not that the processor asked to stop.
        processor.Process(*property);
        return true;
      }
    }
    return false;
  }

  [[maybe_unused]] uint64_t decoy_[3] = {0, 0, 0};
  std::vector<PropertyPtr> properties_;
};

class PropertyHolder final : public Construction::Property {
 public:
  // The unit must not be null, because both GetUnit overloads dereference it unchecked.
  PropertyHolder(const PropertyName& name, UnitPtr unit) : unit_(std::move(unit)), name_(name) {}
  const PropertyName& GetName() const override { return name_; }
  const View::Unit& GetUnit() const override { return *unit_; }
  Construction::Unit& GetUnit() override { return *unit_; }

 private:
  [[maybe_unused]] uint64_t decoy_ = kDecoy;
  UnitPtr unit_;
  PropertyName name_;
};

// With Add refused the set can never gain a trait, which is why the walks call nothing and Remove
// reports 0.
class TraitsHolder final : public Construction::Traits {
 public:
  void ForEach(ItemProcessor<const View::Trait>&) const override {}
  void ForEachNamed(const PropertyName&, ItemProcessor<const View::Trait>&) const override {}
  void Add(TraitPtr) override { NotOffered(); }
  uint32_t Remove(const PropertyName&) override { return 0; }
};

// Joins a holder to the unit interface. The holder is a direct member, so it lives exactly as long
// as the unit, and the Visit overload is picked at compile time from the type of H.
template <class H>
class Object final : public Construction::Unit {
 public:
  template <class... Arguments>
  explicit Object(Arguments&&... arguments) : value_(std::forward<Arguments>(arguments)...) {}

  void Accept(View::UnitReader& reader) const override { reader.Visit(value_); }
  const View::Traits& GetTraits() const override { return traits_; }
  void Accept(Modification::UnitWriter& writer) override { writer.Visit(value_); }
  void Accept(Construction::UnitBuilder& builder) override { builder.Visit(value_); }
  Construction::Traits& GetTraits() override { return traits_; }

 private:
  [[maybe_unused]] uint64_t decoy_ = kDecoy;
  H value_;
  TraitsHolder traits_;
};

namespace Construction {

class InMemoryUnitFactory final : public UnitFactory {
 public:
  UnitPtr CreateNil() override { return UnitPtr(new Object<NilValueHolder>()); }
  UnitPtr CreateBoolean(bool) override { NotOffered(); }
  UnitPtr CreateByte(unsigned char) override { NotOffered(); }
  UnitPtr CreateSByte(signed char) override { NotOffered(); }
  UnitPtr CreateWord(unsigned short) override { NotOffered(); }
  UnitPtr CreateSWord(short) override { NotOffered(); }
  UnitPtr CreateDWord(unsigned int) override { NotOffered(); }
  UnitPtr CreateSDWord(int) override { NotOffered(); }
  UnitPtr CreateQWord(unsigned long long value) override {
    return UnitPtr(new Object<ScalarValueHolder<unsigned long long>>(value));
  }
  UnitPtr CreateSQWord(long long) override { NotOffered(); }
  UnitPtr CreateDouble(double) override { NotOffered(); }
  UnitPtr CreateBlob(const Blob&) override { NotOffered(); }
  UnitPtr CreateGuid(const Guid&) override { NotOffered(); }
  UnitPtr CreateString(const char16_t* text, size_t length) override {
    return UnitPtr(new Object<ComplexValueHolder<Common::String>>(Common::String(text, length)));
  }
  UnitPtr CreateError(const Common::Error&) override { NotOffered(); }
  UnitPtr CreateArray() override { return UnitPtr(new Object<ArrayValueHolder>()); }
  UnitPtr CreateComposite() override { return UnitPtr(new Object<CompositeValueHolder>()); }
  // The unit is passed by value, so a caller that moves it in does not get it back when this
  // throws.
  TraitPtr CreateTrait(const PropertyName&, UnitPtr) override { NotOffered(); }
  PropertyPtr CreateProperty(const PropertyName& name, UnitPtr unit) override {
    return PropertyPtr(new PropertyHolder(name, std::move(unit)));
  }
};

}  // namespace Construction
}  // namespace Por

// The static is constructed on the first call, once even if threads race, and later calls return
// the same address. The caller must not delete it.
extern "C" Por::Construction::UnitFactory* GetNamesakeUnitFactory() {
  static Por::Construction::InMemoryUnitFactory factory;
  return &factory;
}
