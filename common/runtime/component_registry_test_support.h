// Test doubles of the host's component registry and of the components it
// hands out. Tests only.
//
//   Runtime::Testing::OfferingComponent machine(kMachineKey, &manager);
//   Runtime::Testing::ScriptedRegistry registry;
//   registry.Offer(145, &machine);          // every GetComponent(145)
//   registry.Script(273, nullptr);          // the next GetComponent(273) only
//   ... registry.Calls() lists the service numbers asked for, in order.
#ifndef COMMON_RUNTIME_COMPONENT_REGISTRY_TEST_SUPPORT_H_
#define COMMON_RUNTIME_COMPONENT_REGISTRY_TEST_SUPPORT_H_

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "common/runtime/component_registry.h"
#include "core/plugins/component.h"

namespace Runtime::Testing {

// A component that offers one interface, `service`, under `key`.
class OfferingComponent final : public ComponentManagement::Component {
 public:
  explicit OfferingComponent(const char* key, void* service = nullptr) {
    static int anything;
    SetCastEntry(key, service != nullptr ? service : &anything);
  }

  int32_t GetModuleCode() const override { return 0; }
  const std::string& GetName() const override { return name_; }
  uint64_t GetRevision() const override { return 1; }

 private:
  std::string name_ = "OfferingComponent";
};

class ScriptedRegistry final : public ComponentRegistry {
 public:
  // Every later GetComponent(service) without a scripted answer returns
  // `component`.
  void Offer(uint32_t service, ComponentManagement::Component* component) {
    offered_[service] = component;
  }
  // The next GetComponent(service) returns `component` (answers queue up).
  void Script(uint32_t service, ComponentManagement::Component* component) {
    scripted_[service].push_back(component);
  }

  ComponentManagement::Component* GetComponent(uint32_t service) override {
    calls_.push_back(service);
    std::deque<ComponentManagement::Component*>& queue = scripted_[service];
    if (!queue.empty()) {
      ComponentManagement::Component* next = queue.front();
      queue.pop_front();
      return next;
    }
    const auto found = offered_.find(service);
    return found == offered_.end() ? nullptr : found->second;
  }

  const std::vector<uint32_t>& Calls() const { return calls_; }

 private:
  std::map<uint32_t, ComponentManagement::Component*> offered_;
  std::map<uint32_t, std::deque<ComponentManagement::Component*>> scripted_;
  std::vector<uint32_t> calls_;
};

}  // namespace Runtime::Testing

#endif  // COMMON_RUNTIME_COMPONENT_REGISTRY_TEST_SUPPORT_H_
