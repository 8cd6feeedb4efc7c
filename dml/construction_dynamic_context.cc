#include "dml/construction_dynamic_context.h"

namespace Dml::Operation {

namespace {

// Created by the first call, which is the first registration while the
// library loads; destroyed at unload.
ConstructionDynamicContext& Context() {
  static ConstructionDynamicContext context;
  return context;
}

}  // namespace

void RegisterDeclaration(const Common::String& className, Declaration declaration) {
  Context().insert_or_assign(className, declaration);
}

const ConstructionDynamicContext& GetConstructionDynamicContext() { return Context(); }

}  // namespace Dml::Operation
