// Core::SimpleComponentBase: a component whose identity (module code, name,
// revision) is fixed when it is constructed.
//
//   class MyComponent : public Core::SimpleComponentBase {
//    public:
//     MyComponent() : SimpleComponentBase(591, "MyComponent", 1) {}
//   };
//
// The identity operations are read-only and may be called on any thread.
#ifndef CORE_PLUGINS_SIMPLE_COMPONENT_BASE_H_
#define CORE_PLUGINS_SIMPLE_COMPONENT_BASE_H_

#include <cstdint>
#include <string>
#include <utility>

#include "core/plugins/component.h"

namespace Core {

class SimpleComponentBase : public virtual ComponentManagement::Component {
 public:
  int32_t GetModuleCode() const override { return moduleCode; }
  const std::string& GetName() const override { return name; }
  uint64_t GetRevision() const override { return revision; }

 protected:
  // Copies `componentName`; may throw std::bad_alloc.
  SimpleComponentBase(int32_t componentModuleCode, std::string componentName,
                      uint64_t componentRevision)
      : moduleCode(componentModuleCode),
        name(std::move(componentName)),
        revision(componentRevision) {}
  ~SimpleComponentBase() override = default;

 private:
  const int32_t moduleCode;
  const std::string name;
  const uint64_t revision;
};

}  // namespace Core

#endif  // CORE_PLUGINS_SIMPLE_COMPONENT_BASE_H_
