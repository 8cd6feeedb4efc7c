// PorHost::CopyUnit: the host's deep copy of a value-tree unit.
//
//   Por::UnitPtr copy = PorHost::CopyUnit(source, PorHost::GetHostUnitFactory());
//
// Builds, with `factory`, a new tree equal to `source`: the value, every
// trait (with a copy of its unit) and, for arrays and composites, every
// element and property, recursively. The source may come from any unit
// implementation and is read through the interfaces only. Errors are handed
// to the factory's CreateError, so the factory decides whether the copy
// shares the error's node chain.
//
// CopyUnitWith is the same copy with the names and errors passed through the
// caller's rules: the one type switch of the host's copies, so that a copy
// that must outlive the source's module (HostServices::CopyOwned) differs
// from CopyUnit in its rules only. `rules` has
//
//   Name(const Por::PropertyName&)   the name the copy's property or trait takes
//   Error(const Common::Error&)      the error the copy's error unit takes
//
// each returning a value or a reference that lives until the unit is made.
//
// Cost: one unit per unit of the source; recursive in the depth of the tree.
// Throws what the factory throws (std::bad_alloc, Por::ModuleError) and what
// the rules throw.
// Thread safety: reads `source`, which nobody may change during the call.
#ifndef HOST_POR_HOST_UNIT_COPY_H_
#define HOST_POR_HOST_UNIT_COPY_H_

#include "common/error.h"
#include "common/guid.h"
#include "common/por/array_value.h"
#include "common/por/composite_value.h"
#include "common/por/item_processor.h"
#include "common/por/property.h"
#include "common/por/trait.h"
#include "common/por/traits.h"
#include "common/por/unit.h"
#include "common/por/unit_factory.h"
#include "common/por/unit_fwd.h"
#include "common/por/unit_visitor_adaptor.h"
#include "common/por/value.h"
#include "host/por/host_value_ref.h"

namespace PorHost {

Por::UnitPtr CopyUnit(const Por::View::Unit& source, Por::Construction::UnitFactory& factory);

template <class Rules>
Por::UnitPtr CopyUnitWith(const Por::View::Unit& source, Por::Construction::UnitFactory& factory,
                          Rules& rules);

namespace Detail {

// The Construction array or composite interface of a unit that the factory
// has just made with CreateArray or CreateComposite.
template <class Container>
Container& ContainerOf(Por::Construction::Unit& unit) {
  return *Por::Construction::GetIf<Container>(unit);
}

template <class Rules>
Por::UnitPtr CopyValue(const ValueRef& value, Por::Construction::UnitFactory& factory,
                       Rules& rules) {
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
      return factory.CreateString(text.data(), text.size());
    }
    case Por::kErrorIndex:
      return factory.CreateError(rules.Error(Complex<Common::Error>(value)));
    case Por::kArrayIndex: {
      Por::UnitPtr copy = factory.CreateArray();
      auto& target = ContainerOf<Por::Construction::ArrayValue>(*copy);
      auto append =
          Por::MakeItemProcessor<const Por::View::Unit>([&](const Por::View::Unit& element) {
            target.PushBack(CopyUnitWith(element, factory, rules));
          });
      value.As<Por::View::ArrayValue>().ForEach(append);
      return copy;
    }
    case Por::kCompositeIndex: {
      Por::UnitPtr copy = factory.CreateComposite();
      auto& target = ContainerOf<Por::Construction::CompositeValue>(*copy);
      auto set = Por::MakeItemProcessor<const Por::View::Property>(
          [&](const Por::View::Property& property) {
            target.Set(factory.CreateProperty(rules.Name(property.GetName()),
                                              CopyUnitWith(property.GetUnit(), factory, rules)));
          });
      value.As<Por::View::CompositeValue>().ForEach(set);
      return copy;
    }
    default:
      return factory.CreateNil();  // nil; a unit that reports no value copies as nil
  }
}

}  // namespace Detail

template <class Rules>
Por::UnitPtr CopyUnitWith(const Por::View::Unit& source, Por::Construction::UnitFactory& factory,
                          Rules& rules) {
  Por::UnitPtr copy = Detail::CopyValue(ResolveValue(source), factory, rules);
  Por::Construction::Traits& traits = copy->GetTraits();
  auto add = Por::MakeItemProcessor<const Por::View::Trait>([&](const Por::View::Trait& trait) {
    traits.Add(factory.CreateTrait(rules.Name(trait.GetName()),
                                   CopyUnitWith(trait.GetUnit(), factory, rules)));
  });
  source.GetTraits().ForEach(add);
  return copy;
}

}  // namespace PorHost

#endif  // HOST_POR_HOST_UNIT_COPY_H_
