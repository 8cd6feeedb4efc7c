#include "host/services/trait_queries.h"

#include "common/por/item_processor.h"
#include "common/por/trait.h"
#include "common/por/traits.h"

namespace HostServices {

namespace {

// Notes that it was given a trait and stops the iteration.
class AnyTrait final : public Por::ItemProcessor<const Por::View::Trait> {
 public:
  bool Process(const Por::View::Trait&) override {
    found = true;
    return true;
  }

  bool found = false;
};

}  // namespace

bool HasTraits(const Por::View::Unit& unit) {
  AnyTrait any;
  unit.GetTraits().ForEach(any);
  return any.found;
}

bool HasTrait(const Por::View::Unit& unit, const Por::PropertyName& name) {
  AnyTrait any;
  unit.GetTraits().ForEachNamed(name, any);
  return any.found;
}

}  // namespace HostServices
