#include "core/plugins/plugin_provider.h"

#include <iterator>
#include <utility>

#include "catalogue/message_ids.h"
#include "common/line_tag.h"
#include "common/localized_error.h"
#include "common/text_format.h"
#include "core/plugins/component_sink.h"
#include "core/plugins/plugin_provider_state.h"

namespace Core {

namespace {

constexpr char kFile[] = "core/plugins/plugin_provider";
constexpr Common::LineTag kFreePluginTag = Common::MakeLineTag(kFile, "FreePlugin", 91);

// Deletes what is left of a component list when adding its entries stops
// half-way; entries already consumed hold null pointers.
class RemainingEntries {
 public:
  explicit RemainingEntries(ComponentList& list) : list_(list) {}
  ~RemainingEntries() { DestroyComponentEntries(list_); }
  RemainingEntries(const RemainingEntries&) = delete;
  RemainingEntries& operator=(const RemainingEntries&) = delete;

 private:
  ComponentList& list_;
};

}  // namespace

PluginProvider::PluginProvider(std::unique_ptr<ComponentModelProvider> modelProvider)
    : state(std::make_unique<PluginProviderState>(std::move(modelProvider))) {}

PluginProvider::~PluginProvider() {
  {
    Common::MutexLock lock(state->mutex);
    while (!state->owners.empty()) state->owners.erase(std::prev(state->owners.end()));
  }
  state->modelProvider.reset();
}

Common::Error PluginProvider::LoadComponents(ComponentSink& sink) {
  try {
    ComponentList list = state->modelProvider->CreateComponents();
    RemainingEntries remaining(list);
    for (ComponentEntry& entry : list) AddComponent(entry, sink);
    return Common::Success;
  } catch (const Common::Error& error) {
    return error;
  }
}

void PluginProvider::AddComponent(ComponentEntry& entry, ComponentSink& sink) {
  // Ownership moves out of the entry first; should making the owner fail,
  // the shared pointers delete the objects instead of leaking them.
  std::shared_ptr<ComponentManagement::Component> component(
      std::exchange(entry.component, nullptr));
  std::shared_ptr<ComponentStub> stub(std::exchange(entry.stub, nullptr));
  auto owner = std::make_shared<PluginProviderState::ComponentOwner>(
      PluginProviderState::ComponentOwner{component, stub});

  uint32_t id = 0;
  {
    Common::MutexLock lock(state->mutex);
    id = ++state->lastId;
    state->owners.insert_or_assign(id, std::move(owner));
  }

  // The sink's verdict does not change ownership: a refused component stays
  // with us until FreePlugin, so its result is dropped on purpose.
  Common::Error ignored = sink.RegisterComponent(ComponentRecord{id, component.get(), stub.get()});
  static_cast<void>(ignored);
}

Common::Error PluginProvider::FreePlugin(uint32_t id) {
  try {
    Common::MutexLock lock(state->mutex);
    const auto found = state->owners.find(id);
    if (found == state->owners.end()) {
      throw Common::MakeLocalizedError(kUnknownComponentIdentifierCode,
                                       Catalogue::kUnknownComponentIdentifier,
                                       {Common::FormatDecimal(id)}, kFreePluginTag);
    }
    state->owners.erase(found);
    return Common::Success;
  } catch (const Common::Error& error) {
    return error;
  }
}

}  // namespace Core
