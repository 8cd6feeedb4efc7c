// Core::ComponentStub: an optional companion object that a plugin may hand to
// the host together with a component. The components of this library have
// none (their stub pointer is null). The host and the plugin only keep and
// delete stubs, through the deleting destructor.
#ifndef CORE_PLUGINS_COMPONENT_STUB_H_
#define CORE_PLUGINS_COMPONENT_STUB_H_

#include "common/non_copyable.h"

namespace Core {

class ComponentStub : private Common::NonCopyable {
 public:
  virtual ~ComponentStub() = default;
};

}  // namespace Core

#endif  // CORE_PLUGINS_COMPONENT_STUB_H_
