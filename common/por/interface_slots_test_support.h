// Helpers of the interface slot tests (interface_slots_test.cc and
// interface_slots_containers_test.cc): slot arithmetic from the
// declarations, the factories under test, typed access to values, recording
// visitors and the slot-table runner.
#ifndef COMMON_POR_INTERFACE_SLOTS_TEST_SUPPORT_H_
#define COMMON_POR_INTERFACE_SLOTS_TEST_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.h"
#include "common/guid.h"
#include "common/line_tag.h"
#include "common/por/array_value.h"
#include "common/por/composite_value.h"
#include "common/por/every_type_test_support.h"
#include "common/por/in_memory_unit_factory.h"
#include "common/por/item_processor.h"
#include "common/por/property.h"
#include "common/por/property_cursor.h"
#include "common/por/property_name.h"
#include "common/por/trait.h"
#include "common/por/traits.h"
#include "common/por/unit.h"
#include "common/por/unit_factory.h"
#include "common/por/unit_visitor.h"
#include "common/por/unit_visitor_adaptor.h"
#include "common/por/value.h"
#include "common/por/value_type.h"
#include "common/por/value_type_index.h"
#include "common/runtime/host_libraries.h"
#include "tests/support/vtable_slot_test_support.h"

namespace Por::Testing::Slots {

namespace V = Por::View;
namespace M = Por::Modification;
namespace C = Por::Construction;

using Por::ItemProcessor;
using Por::PropertyName;
using Por::PropertyPtr;
using Por::TraitPtr;
using Por::UnitPtr;
using ::Testing::CallMemoryResultSlot;
using ::Testing::CallSlot;

// ---------------------------------------------------------------------------
// Slot arithmetic from the declarations.

// The slot of the virtual operation `member` points at. In the x86-64 C++
// ABI a pointer to a virtual member function is two words: 1 plus the byte
// offset of the function's entry from the table's address point, and a
// `this` adjustment (0 here: every interface has a single primary base).
// Entry 0 is slot 1. Returns 0 when `member` is not virtual.
template <class Member>
size_t DeclaredSlotOf(Member member) {
  static_assert(sizeof(Member) == 2 * sizeof(ptrdiff_t));
  ptrdiff_t words[2];
  std::memcpy(words, &member, sizeof words);
  if ((words[0] & 1) == 0 || words[1] != 0) return 0;
  return static_cast<size_t>(words[0] - 1) / sizeof(void*) + 1;
}

// The slot of `Class`'s operation with `Signature` (a function type such as
// `void(size_t) const`); naming the signature picks one of an overload set.
template <class Class, class Signature>
size_t DeclaredSlot(Signature Class::*member) {
  return DeclaredSlotOf(member);
}

// A class whose only base is `Interface` and which declares one virtual
// operation of its own. The ABI appends a derived class's new virtual
// operations after all of its primary base's entries, so EndOfTable's slot
// is the interface's entry count plus one: an extra virtual operation
// anywhere in the interface or its bases moves it. It is never instantiated.
template <class Interface>
class TableEnd : public Interface {
 public:
  virtual void EndOfTable() = 0;
};

// The number of table entries of `Interface`, destructor pair included.
template <class Interface>
size_t TableLength() {
  return DeclaredSlotOf(&TableEnd<Interface>::EndOfTable) - 1;
}

// A list of types and its I-th element.
template <class... T>
struct TypeList {};
template <size_t I, class List>
struct TypeAtOf;
template <size_t I, class... T>
struct TypeAtOf<I, TypeList<T...>> {
  using type = typename std::tuple_element_t<I, std::tuple<std::type_identity<T>...>>::type;
};
template <size_t I, class List>
using TypeAt = typename TypeAtOf<I, List>::type;

// The seventeen value interfaces of one layer, in type-index order.
template <template <class> class Scalar, template <class> class Complex, class Nil, class Array,
          class Composite>
using ValueInterfaces =
    TypeList<Nil, Scalar<bool>, Scalar<unsigned char>, Scalar<signed char>, Scalar<unsigned short>,
             Scalar<short>, Scalar<unsigned int>, Scalar<int>, Scalar<unsigned long long>,
             Scalar<long long>, Scalar<double>, Complex<Por::Blob>, Complex<Por::Guid>,
             Complex<Common::String>, Complex<Common::Error>, Array, Composite>;
using ViewValues =
    ValueInterfaces<V::ScalarValue, V::ComplexValue, V::NilValue, V::ArrayValue, V::CompositeValue>;
using ModificationValues =
    ValueInterfaces<M::ScalarValue, M::ComplexValue, M::NilValue, M::ArrayValue, M::CompositeValue>;
using ConstructionValues =
    ValueInterfaces<C::ScalarValue, C::ComplexValue, C::NilValue, C::ArrayValue, C::CompositeValue>;

// ---------------------------------------------------------------------------
// Real objects.

struct NamedFactory {
  const char* name;
  C::UnitFactory* factory;
};

// The in-memory factory and, when libpor.so hands one out, the host's.
inline std::vector<NamedFactory> Factories() {
  std::vector<NamedFactory> factories{{"in-memory factory", &C::GetSharedUnitFactory()}};
  C::UnitFactory* host = nullptr;
  GetPorViewUnitFactory(&host);
  if (host != nullptr) factories.push_back({"host factory", host});
  return factories;
}

inline int IntOf(const V::Unit& unit) {
  int result = 0;
  bool found = false;
  V::Dispatch(unit, [&](const auto& value) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, V::ScalarValue<int>>) {
      result = value.Get();
      found = true;
    }
  });
  if (!found) throw std::logic_error("not an sdword unit");
  return result;
}

inline std::vector<int> IntsOf(const V::ArrayValue& array) {
  std::vector<int> ints;
  auto collect = Por::MakeItemProcessor<const V::Unit>(
      [&](const V::Unit& unit) { ints.push_back(IntOf(unit)); });
  array.ForEach(collect);
  return ints;
}

inline std::vector<std::string> NamesOf(const V::CompositeValue& composite) {
  std::vector<std::string> names;
  auto collect = Por::MakeItemProcessor<const V::Property>(
      [&](const V::Property& property) { names.emplace_back(property.GetName().GetText()); });
  composite.ForEach(collect);
  return names;
}

inline std::vector<std::string> TraitNamesOf(const V::Traits& traits) {
  std::vector<std::string> names;
  auto collect = Por::MakeItemProcessor<const V::Trait>(
      [&](const V::Trait& trait) { names.emplace_back(trait.GetName().GetText()); });
  traits.ForEach(collect);
  return names;
}

inline Common::Error MakeFailure(uint32_t code, const char* message) {
  return Common::Error(code, message, Common::MakeLineTag("test", "MakeFailure", 1));
}

// One unit of a given type: Por::Testing::MakeUnitOfType (every_type_test_support.h).
using Por::Testing::MakeUnitOfType;

// What a recording visitor saw: the handler's type index, the address of the
// value it was given and how many handlers ran.
struct Visited {
  Por::ValueTypeIndex index = Por::Util::kNoValueTypeIndex;
  const void* value = nullptr;
  int calls = 0;
};

// Records into `visited` which handler ran (all three layers' adaptors).
struct VisitRecorder {
  Visited* visited;
  template <class Value>
  void operator()(Value& value) const {
    visited->index = Por::Util::Detail::InterfaceIndex<Value>;
    visited->value = &value;
    ++visited->calls;
  }
};

// A unit that sets `*destroyed` when it is destroyed; everything else is
// forwarded to a real unit it owns.
class TrackedUnit final : public C::Unit {
 public:
  TrackedUnit(UnitPtr inner, bool* destroyed) : inner_(std::move(inner)), destroyed_(destroyed) {}
  ~TrackedUnit() override { *destroyed_ = true; }

  void Accept(V::UnitReader& reader) const override { std::as_const(*inner_).Accept(reader); }
  const V::Traits& GetTraits() const override { return std::as_const(*inner_).GetTraits(); }
  void Accept(M::UnitWriter& writer) override { inner_->Accept(writer); }
  void Accept(C::UnitBuilder& builder) override { inner_->Accept(builder); }
  C::Traits& GetTraits() override { return inner_->GetTraits(); }

 private:
  UnitPtr inner_;
  bool* destroyed_;
};

// Sets `*flag` when destroyed; held by processors and visitors whose own
// destruction is being observed.
struct DestructionFlag {
  explicit DestructionFlag(bool* flag) : flag(flag) {}
  DestructionFlag(const DestructionFlag&) = delete;
  DestructionFlag(DestructionFlag&& other) noexcept : flag(std::exchange(other.flag, nullptr)) {}
  ~DestructionFlag() {
    if (flag != nullptr) *flag = true;
  }
  bool* flag;
};

// A row of a slot table: the slot, the operation's name, the slot the
// header declares it at, and a check that calls it through the slot.
struct SlotRow {
  size_t slot;
  const char* operation;
  size_t declared;
  std::function<void(C::UnitFactory&)> check;
};

inline void RunRows(const std::vector<SlotRow>& rows) {
  for (const NamedFactory& named : Factories()) {
    SCOPED_TRACE(named.name);
    for (const SlotRow& row : rows) {
      SCOPED_TRACE(testing::Message() << "slot " << row.slot << " " << row.operation);
      EXPECT_EQ(row.declared, row.slot);
      row.check(*named.factory);
    }
  }
}

}  // namespace Por::Testing::Slots

#endif  // COMMON_POR_INTERFACE_SLOTS_TEST_SUPPORT_H_
