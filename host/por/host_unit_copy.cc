#include "host/por/host_unit_copy.h"

namespace PorHost {
namespace {

// The rules of a plain copy: names and errors as the source has them.
struct KeepRules {
  const Por::PropertyName& Name(const Por::PropertyName& name) { return name; }
  const Common::Error& Error(const Common::Error& error) { return error; }
};

}  // namespace

Por::UnitPtr CopyUnit(const Por::View::Unit& source, Por::Construction::UnitFactory& factory) {
  KeepRules rules;
  return CopyUnitWith(source, factory, rules);
}

}  // namespace PorHost
