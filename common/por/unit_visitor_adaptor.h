// Functor adaptors: visitors that forward every handler to one functor, and
// GetIf, which answers a unit's value as one value interface or null.
//
// Por::View::Detail::UnitVisitorAdaptor<F> is a UnitReader, the Modification
// and Construction ones are a UnitWriter and a UnitBuilder. Each handler
// calls `functor(value)` with the value interface of its type, so a generic
// lambda (or a functor with one call operator per value interface) handles
// every type:
//
//   Por::View::Dispatch(unit, [&](const auto& value) {
//     using V = std::decay_t<decltype(value)>;
//     if constexpr (std::is_same_v<V, Por::View::ScalarValue<int>>) Use(value.Get());
//   });
//
// Binary operations over two units nest two adaptors: the outer resolves the
// left unit's type, the inner (built inside the outer functor) the right
// unit's. Derived classes may override single handlers; the functor is
// reachable as the protected member functor_.
//
// F may be a reference type (UnitVisitorAdaptor<Functor&>) to use a functor
// that lives elsewhere; otherwise the adaptor holds its own copy.
//
// The three layers' adaptors, Dispatch and GetIf are one template each over
// a layer-traits type (Por::Detail::ViewLayer, ModificationLayer,
// ConstructionLayer) that names the layer's visitor interface, its unit and
// its value interfaces; the names per layer are aliases and forwarders.
//
// Part of the host contract (cmake/HostContract.cmake): fixed layout.
#ifndef COMMON_POR_UNIT_VISITOR_ADAPTOR_H_
#define COMMON_POR_UNIT_VISITOR_ADAPTOR_H_

#include <type_traits>
#include <utility>

#include "common/por/unit.h"
#include "common/por/unit_visitor.h"

namespace Por {
namespace Detail {

// The layer traits: what an adaptor needs to know of one access layer. For
// each layer, Visitor is its visitor interface, Unit the unit (const for the
// read-only layer) whose Accept takes that visitor, and Handled<V> the type a
// handler receives a reference to for the layer's value interface V.
struct ViewLayer {
  using Visitor = View::UnitReader;
  using Unit = const View::Unit;
  using NilValue = View::NilValue;
  template <class T>
  using ScalarValue = View::ScalarValue<T>;
  template <class T>
  using ComplexValue = View::ComplexValue<T>;
  using ArrayValue = View::ArrayValue;
  using CompositeValue = View::CompositeValue;
  template <class V>
  using Handled = const V;
};

struct ModificationLayer {
  using Visitor = Modification::UnitWriter;
  using Unit = Modification::Unit;
  using NilValue = Modification::NilValue;
  template <class T>
  using ScalarValue = Modification::ScalarValue<T>;
  template <class T>
  using ComplexValue = Modification::ComplexValue<T>;
  using ArrayValue = Modification::ArrayValue;
  using CompositeValue = Modification::CompositeValue;
  template <class V>
  using Handled = V;
};

struct ConstructionLayer {
  using Visitor = Construction::UnitBuilder;
  using Unit = Construction::Unit;
  using NilValue = Construction::NilValue;
  template <class T>
  using ScalarValue = Construction::ScalarValue<T>;
  template <class T>
  using ComplexValue = Construction::ComplexValue<T>;
  using ArrayValue = Construction::ArrayValue;
  using CompositeValue = Construction::CompositeValue;
  template <class V>
  using Handled = V;
};

// The adaptor of the layer `Layer`: every handler of Layer::Visitor calls
// `functor_(value)`. It overrides the interface's handlers and adds no
// virtual function, so its table is the interface's.
template <class Layer, class Functor>
class LayerVisitorAdaptor : public Layer::Visitor {
  template <class V>
  using In = typename Layer::template Handled<V>&;
  template <class T>
  using Scalar = In<typename Layer::template ScalarValue<T>>;
  template <class T>
  using Complex = In<typename Layer::template ComplexValue<T>>;

 public:
  explicit LayerVisitorAdaptor(Functor functor) : functor_(std::forward<Functor>(functor)) {}

  void Visit(In<typename Layer::NilValue> value) override { functor_(value); }
  void Visit(Scalar<bool> value) override { functor_(value); }
  void Visit(Scalar<unsigned char> value) override { functor_(value); }
  void Visit(Scalar<signed char> value) override { functor_(value); }
  void Visit(Scalar<unsigned short> value) override { functor_(value); }
  void Visit(Scalar<short> value) override { functor_(value); }
  void Visit(Scalar<unsigned int> value) override { functor_(value); }
  void Visit(Scalar<int> value) override { functor_(value); }
  void Visit(Scalar<unsigned long long> value) override { functor_(value); }
  void Visit(Scalar<long long> value) override { functor_(value); }
  void Visit(Scalar<double> value) override { functor_(value); }
  void Visit(Complex<Blob> value) override { functor_(value); }
  void Visit(Complex<Guid> value) override { functor_(value); }
  void Visit(Complex<Common::String> value) override { functor_(value); }
  void Visit(Complex<Common::Error> value) override { functor_(value); }
  void Visit(In<typename Layer::ArrayValue> value) override { functor_(value); }
  void Visit(In<typename Layer::CompositeValue> value) override { functor_(value); }

  Functor& GetFunctor() { return functor_; }

 protected:
  Functor functor_;
};

// Calls `functor` with the Layer value interface of `unit`'s value.
template <class Layer, class Functor>
void DispatchIn(typename Layer::Unit& unit, Functor& functor) {
  LayerVisitorAdaptor<Layer, Functor&> adaptor(functor);
  unit.Accept(adaptor);
}

// `unit`'s value as the Layer value interface `Value`, or null when the unit
// holds a value of another type.
template <class Layer, class Value>
typename Layer::template Handled<Value>* GetIfIn(typename Layer::Unit& unit) {
  typename Layer::template Handled<Value>* found = nullptr;
  auto keep = [&found](auto& value) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, Value>) found = &value;
  };
  DispatchIn<Layer>(unit, keep);
  return found;
}

}  // namespace Detail

namespace View {
namespace Detail {

template <class Functor>
using UnitVisitorAdaptor = Por::Detail::LayerVisitorAdaptor<Por::Detail::ViewLayer, Functor>;

}  // namespace Detail

// Calls `functor` with the View value interface of `unit`'s value.
template <class Functor>
void Dispatch(const Unit& unit, Functor&& functor) {
  Por::Detail::DispatchIn<Por::Detail::ViewLayer>(unit, functor);
}

// Returns `unit`'s value as the View value interface `Value` (for example
// ScalarValue<int> or CompositeValue), or null when the unit holds a value of
// another type. Borrowed: valid while the unit lives. One virtual dispatch.
template <class Value>
const Value* GetIf(const Unit& unit) {
  return Por::Detail::GetIfIn<Por::Detail::ViewLayer, Value>(unit);
}

}  // namespace View

namespace Modification {
namespace Detail {

template <class Functor>
using UnitVisitorAdaptor =
    Por::Detail::LayerVisitorAdaptor<Por::Detail::ModificationLayer, Functor>;

}  // namespace Detail

// Calls `functor` with the Modification value interface of `unit`'s value.
template <class Functor>
void Dispatch(Unit& unit, Functor&& functor) {
  Por::Detail::DispatchIn<Por::Detail::ModificationLayer>(unit, functor);
}

// Returns `unit`'s value as the Modification value interface `Value`, or null
// when the unit holds a value of another type (see View::GetIf).
template <class Value>
Value* GetIf(Unit& unit) {
  return Por::Detail::GetIfIn<Por::Detail::ModificationLayer, Value>(unit);
}

}  // namespace Modification

namespace Construction {
namespace Detail {

template <class Functor>
using UnitVisitorAdaptor =
    Por::Detail::LayerVisitorAdaptor<Por::Detail::ConstructionLayer, Functor>;

}  // namespace Detail

// Calls `functor` with the Construction value interface of `unit`'s value.
template <class Functor>
void Dispatch(Unit& unit, Functor&& functor) {
  Por::Detail::DispatchIn<Por::Detail::ConstructionLayer>(unit, functor);
}

// Returns `unit`'s value as the Construction value interface `Value`, or null
// when the unit holds a value of another type (see View::GetIf).
template <class Value>
Value* GetIf(Unit& unit) {
  return Por::Detail::GetIfIn<Por::Detail::ConstructionLayer, Value>(unit);
}

}  // namespace Construction
}  // namespace Por

#endif  // COMMON_POR_UNIT_VISITOR_ADAPTOR_H_
