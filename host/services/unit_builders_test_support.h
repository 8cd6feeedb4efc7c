// Small unit builders for the host services' tests, over any factory, so
// that each case runs with the host's units and with the add-on's.
//
//   HostServices::Testing::Units u(factory);
//   Por::UnitPtr patch = u.Packed(u.Comp("Values", u.Comp("x", u.Increment(5))));
//
// Tests only.
#ifndef HOST_SERVICES_UNIT_BUILDERS_TEST_SUPPORT_H_
#define HOST_SERVICES_UNIT_BUILDERS_TEST_SUPPORT_H_

#include <string>
#include <string_view>
#include <utility>

#include "common/guid.h"
#include "common/por/composite_value.h"
#include "common/por/property_name.h"
#include "common/por/traits.h"
#include "common/por/unit.h"
#include "common/por/unit_factory.h"
#include "common/por/unit_visitor_adaptor.h"

namespace HostServices::Testing {

class Units {
 public:
  explicit Units(Por::Construction::UnitFactory& factory) : f(factory) {}

  Por::UnitPtr Nil() { return f.CreateNil(); }
  Por::UnitPtr QWord(unsigned long long value) { return f.CreateQWord(value); }
  Por::UnitPtr Str(std::u16string_view text) { return f.CreateString(text.data(), text.size()); }
  Por::UnitPtr Guid(const Common::Guid& value) { return f.CreateGuid(value); }

  // `unit` with one more trait `name` holding `value` (a copied name).
  Por::UnitPtr With(Por::UnitPtr unit, std::string_view name, Por::UnitPtr value) {
    unit->GetTraits().Add(f.CreateTrait(Por::PropertyName(name), std::move(value)));
    return unit;
  }
  Por::UnitPtr With(Por::UnitPtr unit, std::string_view name) {
    return With(std::move(unit), name, Nil());
  }

  // A composite of name/unit pairs.
  Por::UnitPtr Comp() { return f.CreateComposite(); }
  template <class... Rest>
  Por::UnitPtr Comp(std::string_view name, Por::UnitPtr unit, Rest&&... rest) {
    Por::UnitPtr composite = Comp(std::forward<Rest>(rest)...);
    Por::Construction::GetIf<Por::Construction::CompositeValue>(*composite)
        ->Set(f.CreateProperty(Por::PropertyName(name), std::move(unit)));
    return composite;
  }

  // Patch entries and markers, in the form the counter service sends.
  Por::UnitPtr Declare(Por::UnitPtr value) { return With(std::move(value), "StateDeclaration"); }
  Por::UnitPtr Increment(unsigned long long amount) {
    return With(QWord(amount), "IncrementState", QWord(amount));
  }
  Por::UnitPtr Decrement(unsigned long long amount) {
    return With(QWord(0), "DecrementState", QWord(amount));
  }
  Por::UnitPtr Packed(Por::UnitPtr root) { return With(std::move(root), "PackedDiff"); }
  Por::UnitPtr EmptyDiff() { return With(Nil(), "EmptyDiff"); }

  // A counters object keyed by `key` (copied by rebuilding it from `guid`).
  Por::UnitPtr Key(const Common::Guid& guid) {
    return With(With(Guid(guid), "PrimaryKey"), "Statistics::Counters");
  }
  Por::UnitPtr CountersObject(const Common::Guid& guid, Por::UnitPtr values) {
    return With(Comp("ID", Key(guid), "Values", std::move(values)), "Is",
                Str(u"Statistics::Counters"));
  }

  Por::Construction::UnitFactory& f;
};

}  // namespace HostServices::Testing

#endif  // HOST_SERVICES_UNIT_BUILDERS_TEST_SUPPORT_H_
