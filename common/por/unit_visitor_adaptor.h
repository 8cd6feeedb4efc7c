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
// Part of the host contract (cmake/HostContract.cmake): fixed layout.
#ifndef COMMON_POR_UNIT_VISITOR_ADAPTOR_H_
#define COMMON_POR_UNIT_VISITOR_ADAPTOR_H_

#include <type_traits>
#include <utility>

#include "common/por/unit.h"
#include "common/por/unit_visitor.h"

namespace Por {
namespace View {
namespace Detail {

template <class Functor>
class UnitVisitorAdaptor : public UnitReader {
 public:
  explicit UnitVisitorAdaptor(Functor functor) : functor_(std::forward<Functor>(functor)) {}

  void Visit(const NilValue& value) override { functor_(value); }
  void Visit(const ScalarValue<bool>& value) override { functor_(value); }
  void Visit(const ScalarValue<unsigned char>& value) override { functor_(value); }
  void Visit(const ScalarValue<signed char>& value) override { functor_(value); }
  void Visit(const ScalarValue<unsigned short>& value) override { functor_(value); }
  void Visit(const ScalarValue<short>& value) override { functor_(value); }
  void Visit(const ScalarValue<unsigned int>& value) override { functor_(value); }
  void Visit(const ScalarValue<int>& value) override { functor_(value); }
  void Visit(const ScalarValue<unsigned long long>& value) override { functor_(value); }
  void Visit(const ScalarValue<long long>& value) override { functor_(value); }
  void Visit(const ScalarValue<double>& value) override { functor_(value); }
  void Visit(const ComplexValue<Blob>& value) override { functor_(value); }
  void Visit(const ComplexValue<Guid>& value) override { functor_(value); }
  void Visit(const ComplexValue<Common::String>& value) override { functor_(value); }
  void Visit(const ComplexValue<Common::Error>& value) override { functor_(value); }
  void Visit(const ArrayValue& value) override { functor_(value); }
  void Visit(const CompositeValue& value) override { functor_(value); }

  Functor& GetFunctor() { return functor_; }

 protected:
  Functor functor_;
};

}  // namespace Detail

// Calls `functor` with the View value interface of `unit`'s value.
template <class Functor>
void Dispatch(const Unit& unit, Functor&& functor) {
  Detail::UnitVisitorAdaptor<Functor&> adaptor(functor);
  unit.Accept(adaptor);
}

// Returns `unit`'s value as the View value interface `Value` (for example
// ScalarValue<int> or CompositeValue), or null when the unit holds a value of
// another type. Borrowed: valid while the unit lives. One virtual dispatch.
template <class Value>
const Value* GetIf(const Unit& unit) {
  const Value* found = nullptr;
  Dispatch(unit, [&found](const auto& value) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, Value>) found = &value;
  });
  return found;
}

}  // namespace View

namespace Modification {
namespace Detail {

template <class Functor>
class UnitVisitorAdaptor : public UnitWriter {
 public:
  explicit UnitVisitorAdaptor(Functor functor) : functor_(std::forward<Functor>(functor)) {}

  void Visit(NilValue& value) override { functor_(value); }
  void Visit(ScalarValue<bool>& value) override { functor_(value); }
  void Visit(ScalarValue<unsigned char>& value) override { functor_(value); }
  void Visit(ScalarValue<signed char>& value) override { functor_(value); }
  void Visit(ScalarValue<unsigned short>& value) override { functor_(value); }
  void Visit(ScalarValue<short>& value) override { functor_(value); }
  void Visit(ScalarValue<unsigned int>& value) override { functor_(value); }
  void Visit(ScalarValue<int>& value) override { functor_(value); }
  void Visit(ScalarValue<unsigned long long>& value) override { functor_(value); }
  void Visit(ScalarValue<long long>& value) override { functor_(value); }
  void Visit(ScalarValue<double>& value) override { functor_(value); }
  void Visit(ComplexValue<Blob>& value) override { functor_(value); }
  void Visit(ComplexValue<Guid>& value) override { functor_(value); }
  void Visit(ComplexValue<Common::String>& value) override { functor_(value); }
  void Visit(ComplexValue<Common::Error>& value) override { functor_(value); }
  void Visit(ArrayValue& value) override { functor_(value); }
  void Visit(CompositeValue& value) override { functor_(value); }

  Functor& GetFunctor() { return functor_; }

 protected:
  Functor functor_;
};

}  // namespace Detail

// Calls `functor` with the Modification value interface of `unit`'s value.
template <class Functor>
void Dispatch(Unit& unit, Functor&& functor) {
  Detail::UnitVisitorAdaptor<Functor&> adaptor(functor);
  unit.Accept(adaptor);
}

// Returns `unit`'s value as the Modification value interface `Value`, or null
// when the unit holds a value of another type (see View::GetIf).
template <class Value>
Value* GetIf(Unit& unit) {
  Value* found = nullptr;
  Dispatch(unit, [&found](auto& value) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, Value>) found = &value;
  });
  return found;
}

}  // namespace Modification

namespace Construction {
namespace Detail {

template <class Functor>
class UnitVisitorAdaptor : public UnitBuilder {
 public:
  explicit UnitVisitorAdaptor(Functor functor) : functor_(std::forward<Functor>(functor)) {}

  void Visit(NilValue& value) override { functor_(value); }
  void Visit(ScalarValue<bool>& value) override { functor_(value); }
  void Visit(ScalarValue<unsigned char>& value) override { functor_(value); }
  void Visit(ScalarValue<signed char>& value) override { functor_(value); }
  void Visit(ScalarValue<unsigned short>& value) override { functor_(value); }
  void Visit(ScalarValue<short>& value) override { functor_(value); }
  void Visit(ScalarValue<unsigned int>& value) override { functor_(value); }
  void Visit(ScalarValue<int>& value) override { functor_(value); }
  void Visit(ScalarValue<unsigned long long>& value) override { functor_(value); }
  void Visit(ScalarValue<long long>& value) override { functor_(value); }
  void Visit(ScalarValue<double>& value) override { functor_(value); }
  void Visit(ComplexValue<Blob>& value) override { functor_(value); }
  void Visit(ComplexValue<Guid>& value) override { functor_(value); }
  void Visit(ComplexValue<Common::String>& value) override { functor_(value); }
  void Visit(ComplexValue<Common::Error>& value) override { functor_(value); }
  void Visit(ArrayValue& value) override { functor_(value); }
  void Visit(CompositeValue& value) override { functor_(value); }

  Functor& GetFunctor() { return functor_; }

 protected:
  Functor functor_;
};

}  // namespace Detail

// Calls `functor` with the Construction value interface of `unit`'s value.
template <class Functor>
void Dispatch(Unit& unit, Functor&& functor) {
  Detail::UnitVisitorAdaptor<Functor&> adaptor(functor);
  unit.Accept(adaptor);
}

// Returns `unit`'s value as the Construction value interface `Value`, or null
// when the unit holds a value of another type (see View::GetIf).
template <class Value>
Value* GetIf(Unit& unit) {
  Value* found = nullptr;
  Dispatch(unit, [&found](auto& value) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, Value>) found = &value;
  });
  return found;
}

}  // namespace Construction
}  // namespace Por

#endif  // COMMON_POR_UNIT_VISITOR_ADAPTOR_H_
