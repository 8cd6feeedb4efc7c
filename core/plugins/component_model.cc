#include "core/plugins/component_model.h"

#include "core/plugins/component.h"
#include "core/plugins/component_stub.h"

namespace Core {

namespace {

// Destroys the entries of a list unless dismissed: a factory that throws
// after appending some entries must not leak them.
class EntriesGuard {
 public:
  explicit EntriesGuard(ComponentList& list) : list_(list) {}
  ~EntriesGuard() {
    if (armed_) DestroyComponentEntries(list_);
  }
  EntriesGuard(const EntriesGuard&) = delete;
  EntriesGuard& operator=(const EntriesGuard&) = delete;

  void Dismiss() { armed_ = false; }

 private:
  ComponentList& list_;
  bool armed_ = true;
};

}  // namespace

void DestroyComponentEntries(ComponentList& list) noexcept {
  for (ComponentEntry& entry : list) {
    // Stub first, then component: the order in which owners release them.
    delete entry.stub;
    entry.stub = nullptr;
    delete entry.component;
    entry.component = nullptr;
  }
}

ComponentList RegisteredComponentModelProvider::CreateComponents() {
  ComponentList list;
  EntriesGuard guard(list);
  factory(list);
  guard.Dismiss();
  return list;
}

}  // namespace Core
