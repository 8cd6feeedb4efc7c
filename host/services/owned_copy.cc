/*
 * Rebuilds a tree of units from the inside out with the given factory. CopyOwned resolves a unit's
 * value and lets CopyValue create the matching unit, which calls CopyOwned again for elements and
 * properties; the traits follow, their units copied the same way. The recursion is as deep as the
 * tree is nested, while causes of errors are followed in a loop. Names and errors take their own
 * route, because a plain copy of them could still refer to the source's module.
 */
#include "host/services/owned_copy.h"

#include <string_view>
#include <utility>
#include <vector>

#include "common/line_tag.h"
#include "common/por/array_value.h"
#include "common/por/composite_value.h"
#include "common/por/item_processor.h"
#include "common/por/property.h"
#include "common/por/trait.h"
#include "common/por/traits.h"
#include "common/por/unit_visitor_adaptor.h"
#include "common/por/value.h"
#include "host/por/host_value_ref.h"

namespace HostServices {

namespace {

using Por::Construction::UnitFactory;
using PorHost::Complex;
using PorHost::Scalar;

// The index tells which type the value holds, so each case must read exactly the type that belongs
// to its index.
Por::UnitPtr CopyValue(const PorHost::ValueRef& value, UnitFactory& factory) {
  switch (value.index) {
    case Por::kBooleanIndex:
      return factory.CreateBoolean(Scalar<bool>(value));
    case Por::kByteIndex:
      return factory.CreateByte(Scalar<unsigned char>(value));
    case Por::kSByteIndex:
      return factory.CreateSByte(Scalar<signed char>(value));
    case Por::kWordIndex:
      return factory.CreateWord(Scalar<unsigned short>(value));
    case Por::kSWordIndex:
      return factory.CreateSWord(Scalar<short>(value));
    case Por::kDWordIndex:
      return factory.CreateDWord(Scalar<unsigned int>(value));
    case Por::kSDWordIndex:
      return factory.CreateSDWord(Scalar<int>(value));
    case Por::kQWordIndex:
      return factory.CreateQWord(Scalar<unsigned long long>(value));
    case Por::kSQWordIndex:
      return factory.CreateSQWord(Scalar<long long>(value));
    case Por::kDoubleIndex:
      return factory.CreateDouble(Scalar<double>(value));
    case Por::kBlobIndex:
      return factory.CreateBlob(Complex<Por::Blob>(value));
    case Por::kGuidIndex:
      return factory.CreateGuid(Complex<Por::Guid>(value));
    case Por::kStringIndex: {
      const Common::String& text = Complex<Common::String>(value);
      // The length is passed along, so zero characters inside the text do not cut it short.
      return factory.CreateString(text.data(), text.size());
    }
    case Por::kErrorIndex:
      return factory.CreateError(OwnedError(Complex<Common::Error>(value)));
    case Por::kArrayIndex: {
      Por::UnitPtr copy = factory.CreateArray();
      // Not checked for null, since the unit was created as an array just above.
      auto& target = *Por::Construction::GetIf<Por::Construction::ArrayValue>(*copy);
      auto append = Por::MakeItemProcessor<const Por::View::Unit>(
          [&](const Por::View::Unit& element) { target.PushBack(CopyOwned(element, factory)); });
      value.As<Por::View::ArrayValue>().ForEach(append);
      return copy;
    }
    case Por::kCompositeIndex: {
      Por::UnitPtr copy = factory.CreateComposite();
      auto& target = *Por::Construction::GetIf<Por::Construction::CompositeValue>(*copy);
      auto set = Por::MakeItemProcessor<const Por::View::Property>(
          [&](const Por::View::Property& property) {
            // Goes through CopyOwned rather than CopyValue, so that the traits of the property's
            // unit come along.
            target.Set(factory.CreateProperty(OwnedName(property.GetName()),
                                              CopyOwned(property.GetUnit(), factory)));
          });
      value.As<Por::View::CompositeValue>().ForEach(set);
      return copy;
    }
    default:
      return factory.CreateNil();  // nil; a unit that reports no value copies as nil
  }
}

}  // namespace

Por::PropertyName OwnedName(const Por::PropertyName& name) {
  // Built from the text rather than from `name`, as a copy of the name itself could go on
  // referring to a literal.
  return Por::PropertyName(std::string_view(name.GetText()));
}

Common::Error OwnedError(const Common::Error& error) {
  // Built from the last cause forwards, iteratively: chains may be long.
  std::vector<const Common::ErrorNode*> chain;
  for (const Common::ErrorNode* node = error.GetNode(); node != nullptr; node = node->next)
    chain.push_back(node);
  Common::Error rebuilt;
  // A cause must be complete before it is attached. For "outer" caused by "inner" the chain holds
  // outer, inner; inner is rebuilt first, then outer takes it as its cause. For success the chain
  // is empty and the result is success too.
  for (auto link = chain.rbegin(); link != chain.rend(); ++link) {
    const Common::ErrorNode& source = **link;
    const Common::LineTag tag{source.tag.code, nullptr, nullptr, source.tag.line};
    Common::String message;
    // Asks the source node's own operations for the text, so the module that made the error must
    // still be loaded during this call.
    source.ops->GetMessage(&source, message);
    Common::Error node = message.empty() ? Common::Error(source.code, tag)
                                         : Common::Error(source.code, message, tag);
    // In the first round there is nothing to attach yet: the last error of the chain has no cause.
    if (rebuilt.IsFailure()) node.SetCause(rebuilt);
    rebuilt = std::move(node);
  }
  return rebuilt;
}

Por::UnitPtr CopyOwned(const Por::View::Unit& source, UnitFactory& factory) {
  // The value comes first, because the traits are added to the unit it creates. A trait's unit may
  // carry traits of its own, which the recursion copies as well.
  Por::UnitPtr copy = CopyValue(PorHost::ResolveValue(source), factory);
  Por::Construction::Traits& traits = copy->GetTraits();
  auto add = Por::MakeItemProcessor<const Por::View::Trait>([&](const Por::View::Trait& trait) {
    traits.Add(
        factory.CreateTrait(OwnedName(trait.GetName()), CopyOwned(trait.GetUnit(), factory)));
  });
  source.GetTraits().ForEach(add);
  return copy;
}

}  // namespace HostServices
