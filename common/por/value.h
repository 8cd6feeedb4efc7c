// The value interfaces of the nil, scalar and complex value types, in the
// three access layers.
//
//   View::NilValue                 no operations
//   View::ScalarValue<T>           Get() -> T                  (T: bool ... double)
//   View::ComplexValue<T>          Get() -> const T&           (T: Blob, Guid,
//                                                               Common::String,
//                                                               Common::Error)
//   Modification::ScalarValue<T>   + Set(T)
//   Modification::ComplexValue<T>  + Set(const T&), copies the argument
//   Construction::...              adds nothing
//
// Each layer derives from the one before, so a Construction value is also a
// Modification and a View value; there are no adapters between the layers.
// A value is reached through its unit: the unit's Accept calls the visitor
// handler for its type with the value (unit_visitor.h).
//
// `Get` of a complex value returns a reference into the unit: it is valid
// while the unit is alive and its value is not Set. Setting an error value
// shares the argument's reference-counted node chain (no deep copy).
//
// Nothing here locks; see value_tree.h for the threading rules of trees.
//
// Part of the host contract (cmake/HostContract.cmake): fixed layout.
#ifndef COMMON_POR_VALUE_H_
#define COMMON_POR_VALUE_H_

#include "common/non_copyable.h"
#include "common/por/value_type.h"

namespace Por {
namespace Detail {

template <class T>
inline constexpr bool kIsScalarValueType =
    ValueTypeIndexOf<T> >= kBooleanIndex&& ValueTypeIndexOf<T> <= kDoubleIndex;
template <class T>
inline constexpr bool kIsComplexValueType =
    ValueTypeIndexOf<T> >= kBlobIndex&& ValueTypeIndexOf<T> <= kErrorIndex;

}  // namespace Detail

namespace View {

class NilValue : private Common::NonCopyable {
 public:
  virtual ~NilValue() = default;
};

template <class T>
class ScalarValue : private Common::NonCopyable {
  static_assert(Detail::kIsScalarValueType<T>, "not one of the ten scalar value types");

 public:
  virtual ~ScalarValue() = default;

  // Returns the value.
  virtual T Get() const = 0;
};

template <class T>
class ComplexValue : private Common::NonCopyable {
  static_assert(Detail::kIsComplexValueType<T>, "not one of the four complex value types");

 public:
  virtual ~ComplexValue() = default;

  // Returns a reference to the value held by the unit (never a copy).
  virtual const T& Get() const = 0;
};

}  // namespace View

namespace Modification {

class NilValue : public View::NilValue {};

template <class T>
class ScalarValue : public View::ScalarValue<T> {
 public:
  // Replaces the value.
  virtual void Set(T value) = 0;
};

template <class T>
class ComplexValue : public View::ComplexValue<T> {
 public:
  // Replaces the value with a copy of `value`; setting a value to itself
  // changes nothing. An error value shares `value`'s node chain.
  virtual void Set(const T& value) = 0;
};

}  // namespace Modification

namespace Construction {

class NilValue : public Modification::NilValue {};

template <class T>
class ScalarValue : public Modification::ScalarValue<T> {};

template <class T>
class ComplexValue : public Modification::ComplexValue<T> {};

}  // namespace Construction
}  // namespace Por

#endif  // COMMON_POR_VALUE_H_
