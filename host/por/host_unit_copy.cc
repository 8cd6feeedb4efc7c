/*
 * Rebuilds a value tree out of units made by a given factory. Two functions call each other:
 * CopyUnit resolves a source unit to a ValueRef and passes it to CopyValue, which switches on the
 * type index, creates the matching unit and, for arrays and composites, calls CopyUnit again for
 * the children. CopyUnit then adds copies of the source's traits, whose units take the same path.
 * The recursion ends at units without children and traits, and the calls share nothing but the
 * factory.
 */
#include "host/por/host_unit_copy.h"

#include <utility>

#include "common/error.h"
#include "common/guid.h"
#include "common/por/array_value.h"
#include "common/por/composite_value.h"
#include "common/por/item_processor.h"
#include "common/por/property.h"
#include "common/por/trait.h"
#include "common/por/traits.h"
#include "common/por/unit_visitor.h"
#include "common/por/unit_visitor_adaptor.h"
#include "common/por/value.h"
#include "host/por/host_value_ref.h"

namespace PorHost {
namespace {

using Por::Construction::UnitFactory;

// Reaches the Construction array or composite interface of a unit that the
// factory has just made.
template <class Container>
Container& ContainerOf(Por::Construction::Unit& unit) {
  // The factory's CreateArray and CreateComposite make units of that type.
  return *Por::Construction::GetIf<Container>(unit);
}

// Copies the value alone and leaves the traits to CopyUnit. The index selects both the case and
// the type that Scalar or Complex reads, so the two must agree in each case.
Por::UnitPtr CopyValue(const ValueRef& value, UnitFactory& factory) {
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
      // The length goes along with the pointer, so embedded NULs survive.
      return factory.CreateString(text.data(), text.size());
    }
    case Por::kErrorIndex:
      return factory.CreateError(Complex<Common::Error>(value));
    case Por::kArrayIndex: {
      // `copy` owns the new array while it is being filled, so an exception from a nested copy
      // frees the part built so far.
      Por::UnitPtr copy = factory.CreateArray();
      Por::Construction::ArrayValue& target = ContainerOf<Por::Construction::ArrayValue>(*copy);
      // The lambda returns nothing, so it never asks ForEach to stop, and PushBack keeps the
      // elements in the order of the walk.
      auto append = Por::MakeItemProcessor<const Por::View::Unit>(
          [&](const Por::View::Unit& element) { target.PushBack(CopyUnit(element, factory)); });
      value.As<Por::View::ArrayValue>().ForEach(append);
      return copy;
    }
    case Por::kCompositeIndex: {
      Por::UnitPtr copy = factory.CreateComposite();
      Por::Construction::CompositeValue& target =
          ContainerOf<Por::Construction::CompositeValue>(*copy);
      auto set = Por::MakeItemProcessor<const Por::View::Property>(
          [&](const Por::View::Property& property) {
            // The child is copied in full before its property is made and handed over to the
            // composite.
            target.Set(
                factory.CreateProperty(property.GetName(), CopyUnit(property.GetUnit(), factory)));
          });
      value.As<Por::View::CompositeValue>().ForEach(set);
      return copy;
    }
    default:
      return factory.CreateNil();  // nil; a unit that reports no value copies as nil
  }
}

}  // namespace

Por::UnitPtr CopyUnit(const Por::View::Unit& source, UnitFactory& factory) {
  // The value has to come first, because the traits are added to the unit that CopyValue returns.
  Por::UnitPtr copy = CopyValue(ResolveValue(source), factory);
  Por::Construction::Traits& traits = copy->GetTraits();
  auto add = Por::MakeItemProcessor<const Por::View::Trait>([&](const Por::View::Trait& trait) {
    traits.Add(factory.CreateTrait(trait.GetName(), CopyUnit(trait.GetUnit(), factory)));
  });
  source.GetTraits().ForEach(add);
  return copy;
}

}  // namespace PorHost
