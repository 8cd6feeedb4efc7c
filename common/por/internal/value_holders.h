// The in-memory holders of nil, scalar and complex values.
//
//   Por::NilValueHolder          Construction::NilValue, no state
//   Por::ScalarValueHolder<T>    Construction::ScalarValue<T>, one T
//   Por::ComplexValueHolder<T>   Construction::ComplexValue<T>, one T
//
// A holder is the value interface of every layer at once. Holders live
// inside a Por::Object (object.h), which makes them units; nothing else
// creates them. Code outside the in-memory implementation reaches values
// only through the interfaces of value.h, never through these classes.
//
// Thread safety: none; see value_tree.h for the rules of trees.
#ifndef COMMON_POR_INTERNAL_VALUE_HOLDERS_H_
#define COMMON_POR_INTERNAL_VALUE_HOLDERS_H_

#include <utility>

#include "common/por/value.h"

namespace Por {

class NilValueHolder : public Construction::NilValue {};

template <class T>
class ScalarValueHolder : public Construction::ScalarValue<T> {
 public:
  explicit ScalarValueHolder(T value) noexcept : value_(value) {}

  T Get() const override { return value_; }
  void Set(T value) override { value_ = value; }

 private:
  T value_;
};

template <class T>
class ComplexValueHolder : public Construction::ComplexValue<T> {
 public:
  explicit ComplexValueHolder(const T& value) : value_(value) {}
  explicit ComplexValueHolder(T&& value) noexcept : value_(std::move(value)) {}

  // Returns a reference to the held value (valid until the next Set).
  const T& Get() const override { return value_; }
  // Copies `value` in; setting the held value to itself is a no-op. An error
  // value shares `value`'s node chain and releases the old one.
  void Set(const T& value) override {
    if (&value != &value_) value_ = value;
  }

 private:
  T value_;
};

}  // namespace Por

#endif  // COMMON_POR_INTERNAL_VALUE_HOLDERS_H_
