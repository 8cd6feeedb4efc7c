// Type-mismatch errors: how every typed visitor of the value tree reports a
// unit of an unexpected value type.
//
// A visitor that handles one type (arrays, composites, strings ...) derives
// from a TypeMismatchThrowingVisitor and overrides that one handler; every
// other type throws Por::ModuleError 0x00FA000A naming the expected and the
// found type:
//
//   class ArrayOnly : public Por::View::TypeMismatchThrowingVisitor {
//    public:
//     ArrayOnly() : TypeMismatchThrowingVisitor(Por::kArrayIndex) {}
//     using TypeMismatchThrowingVisitor::Visit;
//     void Visit(const Por::View::ArrayValue& array) override { size = array.GetSize(); }
//     size_t size = 0;
//   };
//
// Making the error also writes the current stack to the trace output (level
// 2), headed "Stack logging from 'Por::Util::Detail::MakeTypeMismatchError'",
// because a mismatch usually means a caller misread a schema. That costs a
// stack walk: type mismatches are failures, not a way to probe a type (use
// GetValueTypeIndex, value_type_index.h, for that).
//
// Get is the throwing partner of GetIf (unit_visitor_adaptor.h): a unit's
// value as one value interface, or the type-mismatch error when the unit
// holds another type:
//
//   const Por::View::CompositeValue& object = Por::View::Get<Por::View::CompositeValue>(unit);
//
// Thread safety: all functions may be called from any thread.
#ifndef COMMON_POR_TYPES_MISMATCH_H_
#define COMMON_POR_TYPES_MISMATCH_H_

#include <type_traits>

#include "common/error.h"
#include "common/por/property_name.h"
#include "common/por/unit_visitor_adaptor.h"
#include "common/por/value_type.h"
#include "common/por/value_type_index.h"
#include "common/string.h"

namespace Por::Util {

// Returns the type name of `index` ("nil" ... "composite") for 0 to 16, and
// the index in decimal digits ("17", "100") above 16.
Common::String GetValueTypeName(ValueTypeIndex index);

namespace Detail {

// Logs the stack, then returns error 0x00FA000A with the localized message
// formatted with {0} = GetValueTypeName(expected), {1} =
// GetValueTypeName(found); line tag common/por/types_mismatch,
// "MakeTypeMismatchError", 62.
Common::Error MakeTypeMismatchError(ValueTypeIndex expected, ValueTypeIndex found);

// As MakeTypeMismatchError for the member `name`: the stack heading names
// "Por::Util::Detail::MakePropertyTypeMismatchError", the message has {0} =
// the name (as UTF-16), {1} = the expected and {2} = the found type name;
// line tag function "MakePropertyTypeMismatchError", line 69.
Common::Error MakePropertyTypeMismatchError(const PropertyName& name, ValueTypeIndex expected,
                                            ValueTypeIndex found);

}  // namespace Detail

// Throws Por::ModuleError holding Detail::MakeTypeMismatchError(expected,
// found).
[[noreturn]] void ThrowTypeMismatch(ValueTypeIndex expected, ValueTypeIndex found);

// The functor of the throwing visitors: called with any value interface, it
// throws the type mismatch of (*expected, that interface's type index).
class TypeMismatchThrowingVisitor {
 public:
  // `expected` must outlive the functor.
  explicit TypeMismatchThrowingVisitor(const ValueTypeIndex* expected) : expected_(expected) {}

  template <class Value>
  [[noreturn]] void operator()(const Value&) const {
    ThrowTypeMismatch(*expected_, Detail::InterfaceIndex<Value>);
  }

 private:
  const ValueTypeIndex* expected_;
};

}  // namespace Por::Util

namespace Por::Util::Detail {

// The value of `unit` as the Layer value interface `Value`; throws the type
// mismatch of (Value's index, the unit's) for another type. The error is
// raised after the visit, outside the unit's own code.
template <class Layer, class Value>
typename Layer::template Handled<Value>& GetOrThrow(typename Layer::Unit& unit) {
  typename Layer::template Handled<Value>* found = nullptr;
  ValueTypeIndex foundIndex = kNoValueTypeIndex;
  auto keep = [&found, &foundIndex](auto& value) {
    using Visited = std::remove_cvref_t<decltype(value)>;
    if constexpr (std::is_same_v<Visited, Value>) {
      found = &value;
    } else {
      foundIndex = InterfaceIndex<Visited>;
    }
  };
  Por::Detail::DispatchIn<Layer>(unit, keep);
  if (found == nullptr) ThrowTypeMismatch(InterfaceIndex<Value>, foundIndex);
  return *found;
}

// The throwing visitor of the layer `Layer`: every handler throws the type
// mismatch of (expected, the handler's type). The layers' classes derive
// from it and take its constructor.
template <class Layer>
class TypeMismatchThrowingAdaptor
    : public Por::Detail::LayerVisitorAdaptor<Layer, Util::TypeMismatchThrowingVisitor> {
  using Adaptor = Por::Detail::LayerVisitorAdaptor<Layer, Util::TypeMismatchThrowingVisitor>;

 public:
  explicit TypeMismatchThrowingAdaptor(ValueTypeIndex expected)
      : Adaptor(Util::TypeMismatchThrowingVisitor(&expected_)), expected_(expected) {}

  ValueTypeIndex GetExpected() const { return expected_; }

 private:
  ValueTypeIndex expected_;
};

}  // namespace Por::Util::Detail

namespace Por::View {

// Returns `unit`'s value as the View value interface `Value`; throws
// Por::ModuleError 0x00FA000A (expected Value's type, found the unit's) when
// the unit holds another type. Borrowed: valid while the unit lives.
template <class Value>
const Value& Get(const Unit& unit) {
  return Util::Detail::GetOrThrow<Por::Detail::ViewLayer, Value>(unit);
}

// A UnitReader whose every handler throws the type mismatch of (expected,
// the handler's type). Derive and override the handler of the expected type
// (add `using TypeMismatchThrowingVisitor::Visit;` for the others).
class TypeMismatchThrowingVisitor
    : public Util::Detail::TypeMismatchThrowingAdaptor<Por::Detail::ViewLayer> {
 public:
  using TypeMismatchThrowingAdaptor::TypeMismatchThrowingAdaptor;
};

}  // namespace Por::View

namespace Por::Modification {

// Returns `unit`'s value as the Modification value interface `Value`, or
// throws the type mismatch (see View::Get).
template <class Value>
Value& Get(Unit& unit) {
  return Util::Detail::GetOrThrow<Por::Detail::ModificationLayer, Value>(unit);
}

}  // namespace Por::Modification

namespace Por::Construction {

// Returns `unit`'s value as the Construction value interface `Value`, or
// throws the type mismatch (see View::Get).
template <class Value>
Value& Get(Unit& unit) {
  return Util::Detail::GetOrThrow<Por::Detail::ConstructionLayer, Value>(unit);
}

// The UnitBuilder counterpart of View::TypeMismatchThrowingVisitor.
class TypeMismatchThrowingVisitor
    : public Util::Detail::TypeMismatchThrowingAdaptor<Por::Detail::ConstructionLayer> {
 public:
  using TypeMismatchThrowingAdaptor::TypeMismatchThrowingAdaptor;
};

}  // namespace Por::Construction

#endif  // COMMON_POR_TYPES_MISMATCH_H_
