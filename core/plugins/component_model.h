// The component model of a plugin: the factory that creates a plugin's
// components, and the provider through which the plugin provider calls it.
//
//   void CreateMyComponents(Core::ComponentList& list) {
//     list.push_back({new MyComponent, nullptr});
//   }
//   auto provider = std::make_unique<Core::RegisteredComponentModelProvider>(
//       &CreateMyComponents);
//   Core::ComponentList components = provider->CreateComponents();
//   // ... each entry's component and stub now belong to the caller.
//
// A factory is called once per LoadComponents of the host and must return
// new objects each time.
#ifndef CORE_PLUGINS_COMPONENT_MODEL_H_
#define CORE_PLUGINS_COMPONENT_MODEL_H_

#include <list>

#include "common/non_copyable.h"

namespace ComponentManagement {
class Component;
}  // namespace ComponentManagement

namespace Core {

class ComponentStub;

// One newly created component and its stub (null when it has none).
// Ownership of both passes to whoever consumes the entry.
struct ComponentEntry {
  ComponentManagement::Component* component;
  ComponentStub* stub;
};

using ComponentList = std::list<ComponentEntry>;

// Appends newly created components to `list`. Failures are thrown
// (Common::Error or std::bad_alloc); entries appended before the throw are
// destroyed by the caller.
using ComponentFactory = void (*)(ComponentList& list);

// Deletes the components and stubs still held by `list` and nulls them in
// place. Used to clean up entries that were never consumed.
void DestroyComponentEntries(ComponentList& list) noexcept;

// Creates the components of one plugin.
class ComponentModelProvider : private Common::NonCopyable {
 public:
  virtual ~ComponentModelProvider() = default;

  // Returns the newly created components, in creation order; the caller owns
  // them. Throws what the factory throws; nothing is leaked then.
  virtual ComponentList CreateComponents() = 0;
};

// A component model provider over a plain factory function.
class RegisteredComponentModelProvider : public virtual ComponentModelProvider {
 public:
  // `componentFactory` must not be null.
  explicit RegisteredComponentModelProvider(ComponentFactory componentFactory)
      : factory(componentFactory) {}

  ComponentList CreateComponents() override;

 private:
  const ComponentFactory factory;
};

}  // namespace Core

#endif  // CORE_PLUGINS_COMPONENT_MODEL_H_
