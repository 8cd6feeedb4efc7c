// Dml::Operation::ConstructionDynamicContext: the process-wide map from a
// class name to the declaration function that builds that class's unit
// form.
//
// A declaration function appends a class's traits and members to an open
// composite of a unit builder (unit_builder.h) and returns the same handle,
// so that a reader that meets a class name can build the unit of a fresh
// object of that class:
//
//   Por::Util::UnitBuilderRef builder = Por::Util::MakeUnitBuilder(factory);
//   declaration(builder.BeginComposite()).End();
//   Por::UnitPtr unit = builder.TakeResult();
//
// The operation definitions (operation_definitions.h) enter their eleven
// classes while the library is loaded; nothing in the library reads the map
// afterwards.
//
// Lifetime: the map is created by the first registration and destroyed at
// library unload, in reverse order of construction with the library's other
// process-wide objects.
//
// Threading: none. Register only during static initialisation, before any
// other thread exists; read afterwards from any thread while nobody
// registers.
#ifndef DML_CONSTRUCTION_DYNAMIC_CONTEXT_H_
#define DML_CONSTRUCTION_DYNAMIC_CONTEXT_H_

#include <functional>
#include <map>

#include "common/por/unit_builder.h"
#include "common/string.h"

namespace Dml::Operation {

// Appends a class's traits and members to the composite `builder` is
// positioned in, and returns `builder`. Throws what the builder and its
// factory throw.
using Declaration = const Por::Util::UnitBuilderRef& (*)(const Por::Util::UnitBuilderRef& builder);

// Class names in code-unit order, each with its declaration function.
using ConstructionDynamicContext = std::map<Common::String, Declaration, std::less<>>;

// Enters `declaration` (not null) under `className` (copied), replacing the
// function already entered under that name. Throws std::bad_alloc when the
// map cannot grow, and leaves it as it was then.
void RegisterDeclaration(const Common::String& className, Declaration declaration);

// The process-wide map (empty before the first registration).
const ConstructionDynamicContext& GetConstructionDynamicContext();

}  // namespace Dml::Operation

#endif  // DML_CONSTRUCTION_DYNAMIC_CONTEXT_H_
