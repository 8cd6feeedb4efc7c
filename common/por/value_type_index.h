// The type index of a unit's value, found by visiting it.
//
// Units carry no type field; their index (value_type.h) is learnt from the
// handler their Accept calls:
//
//   Por::ValueTypeIndex index = Por::Util::GetValueTypeIndex(unit);
//   if (index == Por::kCompositeIndex) ...
//
// Detail::InterfaceIndex<V> gives the index of a value interface V of any
// layer at compile time, for visitors and functors that handle several
// interfaces generically.
#ifndef COMMON_POR_VALUE_TYPE_INDEX_H_
#define COMMON_POR_VALUE_TYPE_INDEX_H_

#include <type_traits>

#include "common/por/unit.h"
#include "common/por/unit_visitor.h"
#include "common/por/value_type.h"

namespace Por::Util {
namespace Detail {

template <class V>
struct InterfaceIndexOf;
template <>
struct InterfaceIndexOf<View::NilValue> : std::integral_constant<ValueTypeIndex, kNilIndex> {};
template <>
struct InterfaceIndexOf<Modification::NilValue>
    : std::integral_constant<ValueTypeIndex, kNilIndex> {};
template <>
struct InterfaceIndexOf<Construction::NilValue>
    : std::integral_constant<ValueTypeIndex, kNilIndex> {};
template <class T>
struct InterfaceIndexOf<View::ScalarValue<T>>
    : std::integral_constant<ValueTypeIndex, ValueTypeIndexOf<T>> {};
template <class T>
struct InterfaceIndexOf<Modification::ScalarValue<T>>
    : std::integral_constant<ValueTypeIndex, ValueTypeIndexOf<T>> {};
template <class T>
struct InterfaceIndexOf<Construction::ScalarValue<T>>
    : std::integral_constant<ValueTypeIndex, ValueTypeIndexOf<T>> {};
template <class T>
struct InterfaceIndexOf<View::ComplexValue<T>>
    : std::integral_constant<ValueTypeIndex, ValueTypeIndexOf<T>> {};
template <class T>
struct InterfaceIndexOf<Modification::ComplexValue<T>>
    : std::integral_constant<ValueTypeIndex, ValueTypeIndexOf<T>> {};
template <class T>
struct InterfaceIndexOf<Construction::ComplexValue<T>>
    : std::integral_constant<ValueTypeIndex, ValueTypeIndexOf<T>> {};
template <>
struct InterfaceIndexOf<View::ArrayValue> : std::integral_constant<ValueTypeIndex, kArrayIndex> {};
template <>
struct InterfaceIndexOf<Modification::ArrayValue>
    : std::integral_constant<ValueTypeIndex, kArrayIndex> {};
template <>
struct InterfaceIndexOf<Construction::ArrayValue>
    : std::integral_constant<ValueTypeIndex, kArrayIndex> {};
template <>
struct InterfaceIndexOf<View::CompositeValue>
    : std::integral_constant<ValueTypeIndex, kCompositeIndex> {};
template <>
struct InterfaceIndexOf<Modification::CompositeValue>
    : std::integral_constant<ValueTypeIndex, kCompositeIndex> {};
template <>
struct InterfaceIndexOf<Construction::CompositeValue>
    : std::integral_constant<ValueTypeIndex, kCompositeIndex> {};

// The type index of the value interface V (cv and references ignored).
template <class V>
inline constexpr ValueTypeIndex InterfaceIndex = InterfaceIndexOf<std::remove_cvref_t<V>>::value;

}  // namespace Detail

// The index that GetValueTypeIndexVisitor reports when no handler was called.
inline constexpr ValueTypeIndex kNoValueTypeIndex = 17;

// A UnitReader that writes the index of the visited value into an integer
// that starts at kNoValueTypeIndex.
class GetValueTypeIndexVisitor final : public View::UnitReader {
 public:
  void Visit(const View::NilValue&) override { index = kNilIndex; }
  void Visit(const View::ScalarValue<bool>&) override { index = kBooleanIndex; }
  void Visit(const View::ScalarValue<unsigned char>&) override { index = kByteIndex; }
  void Visit(const View::ScalarValue<signed char>&) override { index = kSByteIndex; }
  void Visit(const View::ScalarValue<unsigned short>&) override { index = kWordIndex; }
  void Visit(const View::ScalarValue<short>&) override { index = kSWordIndex; }
  void Visit(const View::ScalarValue<unsigned int>&) override { index = kDWordIndex; }
  void Visit(const View::ScalarValue<int>&) override { index = kSDWordIndex; }
  void Visit(const View::ScalarValue<unsigned long long>&) override { index = kQWordIndex; }
  void Visit(const View::ScalarValue<long long>&) override { index = kSQWordIndex; }
  void Visit(const View::ScalarValue<double>&) override { index = kDoubleIndex; }
  void Visit(const View::ComplexValue<Blob>&) override { index = kBlobIndex; }
  void Visit(const View::ComplexValue<Guid>&) override { index = kGuidIndex; }
  void Visit(const View::ComplexValue<Common::String>&) override { index = kStringIndex; }
  void Visit(const View::ComplexValue<Common::Error>&) override { index = kErrorIndex; }
  void Visit(const View::ArrayValue&) override { index = kArrayIndex; }
  void Visit(const View::CompositeValue&) override { index = kCompositeIndex; }

  ValueTypeIndex index = kNoValueTypeIndex;
};

// Returns the index of `unit`'s value: 0 to 16, or kNoValueTypeIndex (17)
// when the unit's Accept calls no handler. Thread safety: pure.
inline ValueTypeIndex GetValueTypeIndex(const View::Unit& unit) {
  GetValueTypeIndexVisitor visitor;
  unit.Accept(visitor);
  return visitor.index;
}

}  // namespace Por::Util

#endif  // COMMON_POR_VALUE_TYPE_INDEX_H_
