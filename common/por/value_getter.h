// Reading one typed value out of a unit, with a choice of what a unit of
// another type does.
//
//   const Common::String& text = Por::Util::GetStringOr(unit, fallback);  // fallback on mismatch
//   const Common::String& text = Por::Util::GetString(unit);              // throws on mismatch
//
// GetStringOr answers a reference to the caller's fail-safe value when the
// unit holds no string; GetString throws Por::ModuleError 0x00FA000A
// (expected "string", found the unit's type; the stack is logged). Both
// return a reference into the unit (or to the fail-safe value): valid while
// that lives and is unchanged.
//
// Detail::UnitValueGetter is the general form, parameterised by the value
// type, a tag (scalar values are returned by value, complex ones by
// reference) and the mismatch policy.
#ifndef COMMON_POR_VALUE_GETTER_H_
#define COMMON_POR_VALUE_GETTER_H_

#include <type_traits>

#include "common/por/types_mismatch.h"
#include "common/por/unit.h"
#include "common/por/unit_visitor.h"
#include "common/por/value_type.h"
#include "common/string.h"

namespace Por::Util {

namespace TypeMismatchHandlers {
// Another type answers the fail-safe value given by the caller.
struct ReturnFailSafeValue {};
// Another type throws the type mismatch with the wanted type as expected.
struct Throw {};
}  // namespace TypeMismatchHandlers

namespace Detail {

struct ScalarTag {};
struct ComplexTag {};

template <class T, class Tag>
struct ValueInterfaceOf;
template <class T>
struct ValueInterfaceOf<T, ScalarTag> {
  using Type = View::ScalarValue<T>;
  using Result = T;
};
template <class T>
struct ValueInterfaceOf<T, ComplexTag> {
  using Type = View::ComplexValue<T>;
  using Result = const T&;
};

// The reader base: a null visitor for the fail-safe policy (other types
// leave the getter empty), the throwing visitor for the throwing policy.
template <class Policy>
struct GetterBase;
template <>
struct GetterBase<TypeMismatchHandlers::ReturnFailSafeValue> {
  struct Type : View::NullVisitor {
    explicit Type(ValueTypeIndex) {}
  };
};
template <>
struct GetterBase<TypeMismatchHandlers::Throw> {
  using Type = View::TypeMismatchThrowingVisitor;
};

template <class T, class Tag, class Policy>
class UnitValueGetter final : public GetterBase<Policy>::Type {
  using Base = typename GetterBase<Policy>::Type;
  using Interface = typename ValueInterfaceOf<T, Tag>::Type;
  using Result = typename ValueInterfaceOf<T, Tag>::Result;

 public:
  UnitValueGetter() : Base(ValueTypeIndexOf<T>) {}
  using Base::Visit;
  void Visit(const Interface& value) override { value_ = &value; }

  // The fail-safe policy: the unit's value, or `failSafe` for another type.
  Result Get(const View::Unit& unit, Result failSafe) requires
      std::is_same_v<Policy, TypeMismatchHandlers::ReturnFailSafeValue> {
    unit.Accept(*this);
    return value_ == nullptr ? failSafe : value_->Get();
  }
  // The throwing policy: the unit's value; another type throws.
  Result Get(const View::Unit& unit) requires std::is_same_v<Policy, TypeMismatchHandlers::Throw> {
    unit.Accept(*this);
    return value_->Get();
  }

 private:
  const Interface* value_ = nullptr;
};

}  // namespace Detail

// The string of a string unit, or `failSafe` for a unit of another type.
inline const Common::String& GetStringOr(const View::Unit& unit, const Common::String& failSafe) {
  Detail::UnitValueGetter<Common::String, Detail::ComplexTag,
                          TypeMismatchHandlers::ReturnFailSafeValue>
      getter;
  return getter.Get(unit, failSafe);
}

// The string of a string unit; another type throws Por::ModuleError
// 0x00FA000A (expected "string").
inline const Common::String& GetString(const View::Unit& unit) {
  Detail::UnitValueGetter<Common::String, Detail::ComplexTag, TypeMismatchHandlers::Throw> getter;
  return getter.Get(unit);
}

}  // namespace Por::Util

#endif  // COMMON_POR_VALUE_GETTER_H_
