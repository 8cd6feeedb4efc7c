// Helpers shared by the value-tree holder tests: reaching typed values of a
// unit, observing destruction, and checking refusals.
#ifndef COMMON_POR_HOLDER_TEST_SUPPORT_H_
#define COMMON_POR_HOLDER_TEST_SUPPORT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/por/internal/value_holders.h"
#include "common/por/traits_holder.h"
#include "common/por/value_tree.h"

namespace Por::Testing {

// The type index of `unit`, learnt by visiting it.
Por::ValueTypeIndex IndexOf(const Por::View::Unit& unit);

// The array or composite value of `unit`; throws std::logic_error (which
// fails the running test) when the unit holds another type.
Por::Construction::ArrayValue& AsArray(Por::Construction::Unit& unit);
const Por::View::ArrayValue& AsArray(const Por::View::Unit& unit);
Por::Construction::CompositeValue& AsComposite(Por::Construction::Unit& unit);
const Por::View::CompositeValue& AsComposite(const Por::View::Unit& unit);

// The value of a string or signed 32-bit unit; throws as above otherwise.
Common::String StringOf(const Por::View::Unit& unit);
int IntOf(const Por::View::Unit& unit);

// Names of the properties of a composite, in iteration order.
std::vector<std::string> PropertyNames(const Por::View::CompositeValue& composite);
// Ints of an array of sdword units, in order.
std::vector<int> IntsOf(const Por::View::ArrayValue& array);

// A nil unit that sets `*destroyed` when it is destroyed.
class TrackedUnit final : public Por::Construction::Unit {
 public:
  explicit TrackedUnit(bool* destroyed) : destroyed_(destroyed) {}
  ~TrackedUnit() override { *destroyed_ = true; }

  void Accept(Por::View::UnitReader& reader) const override { reader.Visit(value_); }
  const Por::View::Traits& GetTraits() const override { return traits_; }
  void Accept(Por::Modification::UnitWriter& writer) override { writer.Visit(value_); }
  void Accept(Por::Construction::UnitBuilder& builder) override { builder.Visit(value_); }
  Por::Construction::Traits& GetTraits() override { return traits_; }

 private:
  bool* destroyed_;
  Por::NilValueHolder value_;
  Por::TraitsHolder traits_;
};

// What a refusal must look like.
struct ExpectedRefusal {
  uint32_t code;
  const char* file;
  const char* function;
  uint32_t line;
  uint32_t messageId;  // 0: the error carries no message
  bool moduleError;    // thrown as Por::ModuleError (else plain Common::Error)
};

// Runs `action`, which must throw, and checks the thrown error against
// `expected` (code, line tag, localized message, thrown type).
void ExpectRefusal(const std::function<void()>& action, const ExpectedRefusal& expected);

}  // namespace Por::Testing

#endif  // COMMON_POR_HOLDER_TEST_SUPPORT_H_
