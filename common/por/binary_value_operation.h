// Double dispatch over the values of two read-only units.
//
// A binary operation (equality, ordering) is a functor with a call operator
// for every pair of View value interfaces (one generic operator will do).
// LeftResolver is accepted by the left unit; for the left value's type T it
// builds a RightResolver holding the typed left value, which the right unit
// accepts; the right resolver's handler for the right type U calls
// `operation(left, right)`. The operation writes its result itself (it
// carries the result location), so one dispatch costs two virtual calls.
//
//   struct SameType {
//     bool result = false;
//     template <class L, class R>
//     void operator()(const L&, const R&) { result = std::is_same_v<L, R>; }
//   };
//   SameType operation;
//   Por::Util::BinaryValueOperation::Apply(left, right, operation);
//
// Both resolvers are built on the View functor adaptors and live on the
// caller's stack for one call.
#ifndef COMMON_POR_BINARY_VALUE_OPERATION_H_
#define COMMON_POR_BINARY_VALUE_OPERATION_H_

#include "common/por/unit.h"
#include "common/por/unit_visitor_adaptor.h"

namespace Por::Util::BinaryValueOperation {
namespace Detail {

// The functor of RightResolver: calls the operation with the left value it
// holds and the right value it is given.
template <class Operation, class LeftValue>
struct RightFunctor {
  const LeftValue& left;
  Operation& operation;

  template <class RightValue>
  void operator()(const RightValue& right) {
    operation(left, right);
  }
};

}  // namespace Detail

// Resolves the right unit's type for a left value of type LeftValue.
template <class Operation, class LeftValue>
class RightResolver final
    : public View::Detail::UnitVisitorAdaptor<Detail::RightFunctor<Operation, LeftValue>> {
 public:
  RightResolver(const LeftValue& left, Operation& operation)
      : View::Detail::UnitVisitorAdaptor<Detail::RightFunctor<Operation, LeftValue>>(
            {left, operation}) {}
};

namespace Detail {

// The functor of LeftResolver: makes the right unit accept a RightResolver
// for the left value's type.
template <class Operation>
struct LeftFunctor {
  Operation& operation;
  const View::Unit& right;

  template <class LeftValue>
  void operator()(const LeftValue& left) {
    RightResolver<Operation, LeftValue> resolver(left, operation);
    right.Accept(resolver);
  }
};

}  // namespace Detail

// Resolves the left unit's type; accepted by the left unit.
template <class Operation>
class LeftResolver final : public View::Detail::UnitVisitorAdaptor<Detail::LeftFunctor<Operation>> {
 public:
  LeftResolver(Operation& operation, const View::Unit& right)
      : View::Detail::UnitVisitorAdaptor<Detail::LeftFunctor<Operation>>({operation, right}) {}
};

// Calls `operation(leftValue, rightValue)` with the value interfaces of the
// two units' values.
template <class Operation>
void Apply(const View::Unit& left, const View::Unit& right, Operation& operation) {
  LeftResolver<Operation> resolver(operation, right);
  left.Accept(resolver);
}

}  // namespace Por::Util::BinaryValueOperation

#endif  // COMMON_POR_BINARY_VALUE_OPERATION_H_
