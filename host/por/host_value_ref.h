// PorHost::ValueRef: a unit's value with its type index, found by visiting
// the unit once, for host code that switches over the value type.
//
//   PorHost::ValueRef value = PorHost::ResolveValue(unit);
//   if (value.index == Por::kStringIndex) {
//     Use(value.As<Por::View::ComplexValue<Common::String>>().Get());
//   }
//
// Borrowed: valid while the unit is alive and unchanged.
#ifndef HOST_POR_HOST_VALUE_REF_H_
#define HOST_POR_HOST_VALUE_REF_H_

#include "common/por/array_value.h"
#include "common/por/composite_value.h"
#include "common/por/unit.h"
#include "common/por/unit_visitor.h"
#include "common/por/value.h"
#include "common/por/value_type.h"

namespace PorHost {

// The index reported when a unit's Accept called no handler.
inline constexpr Por::ValueTypeIndex kNoValueIndex = Por::kValueTypeCount;

struct ValueRef {
  Por::ValueTypeIndex index = kNoValueIndex;
  const void* value = nullptr;

  // The View value interface V; V must be the one of `index`.
  template <class V>
  const V& As() const {
    return *static_cast<const V*>(value);
  }
};

namespace Detail {

class ValueResolver final : public Por::View::UnitReader {
 public:
  void Visit(const Por::View::NilValue& value) override { Keep(Por::kNilIndex, &value); }
  void Visit(const Por::View::ScalarValue<bool>& value) override {
    Keep(Por::kBooleanIndex, &value);
  }
  void Visit(const Por::View::ScalarValue<unsigned char>& value) override {
    Keep(Por::kByteIndex, &value);
  }
  void Visit(const Por::View::ScalarValue<signed char>& value) override {
    Keep(Por::kSByteIndex, &value);
  }
  void Visit(const Por::View::ScalarValue<unsigned short>& value) override {
    Keep(Por::kWordIndex, &value);
  }
  void Visit(const Por::View::ScalarValue<short>& value) override {
    Keep(Por::kSWordIndex, &value);
  }
  void Visit(const Por::View::ScalarValue<unsigned int>& value) override {
    Keep(Por::kDWordIndex, &value);
  }
  void Visit(const Por::View::ScalarValue<int>& value) override { Keep(Por::kSDWordIndex, &value); }
  void Visit(const Por::View::ScalarValue<unsigned long long>& value) override {
    Keep(Por::kQWordIndex, &value);
  }
  void Visit(const Por::View::ScalarValue<long long>& value) override {
    Keep(Por::kSQWordIndex, &value);
  }
  void Visit(const Por::View::ScalarValue<double>& value) override {
    Keep(Por::kDoubleIndex, &value);
  }
  void Visit(const Por::View::ComplexValue<Por::Blob>& value) override {
    Keep(Por::kBlobIndex, &value);
  }
  void Visit(const Por::View::ComplexValue<Por::Guid>& value) override {
    Keep(Por::kGuidIndex, &value);
  }
  void Visit(const Por::View::ComplexValue<Common::String>& value) override {
    Keep(Por::kStringIndex, &value);
  }
  void Visit(const Por::View::ComplexValue<Common::Error>& value) override {
    Keep(Por::kErrorIndex, &value);
  }
  void Visit(const Por::View::ArrayValue& value) override { Keep(Por::kArrayIndex, &value); }
  void Visit(const Por::View::CompositeValue& value) override {
    Keep(Por::kCompositeIndex, &value);
  }

  ValueRef result;

 private:
  // `value` is converted from its exact View interface type, so As<> of the
  // same type converts it back.
  template <class V>
  void Keep(Por::ValueTypeIndex index, const V* value) {
    result.index = index;
    result.value = value;
  }
};

}  // namespace Detail

// The value of a scalar or complex ValueRef whose index is that of T.
template <class T>
T Scalar(const ValueRef& value) {
  return value.As<Por::View::ScalarValue<T>>().Get();
}
template <class T>
const T& Complex(const ValueRef& value) {
  return value.As<Por::View::ComplexValue<T>>().Get();
}

// Returns `unit`'s value and type index (kNoValueIndex when its Accept
// called no handler).
inline ValueRef ResolveValue(const Por::View::Unit& unit) {
  Detail::ValueResolver resolver;
  unit.Accept(resolver);
  return resolver.result;
}

}  // namespace PorHost

#endif  // HOST_POR_HOST_VALUE_REF_H_
