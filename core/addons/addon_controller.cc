#include "core/addons/addon_controller.h"

#include <utility>

namespace Core {

namespace Detail {

Controller::~Controller() {
  while (!triggers.empty()) triggers.pop_front();
}

void Controller::AddTrigger(std::unique_ptr<AddonLoadingTrigger> trigger) {
  // Built before it is linked in, so that a failed allocation of the shared
  // pointer's control block deletes the trigger (unique_ptr still owns it).
  std::shared_ptr<AddonLoadingTrigger> shared(std::move(trigger));
  triggers.push_back(std::move(shared));
}

void Controller::RunTriggers(AddonHost& host) {
  for (const auto& trigger : triggers) {
    const std::shared_ptr<AddonLoadingTrigger> keepAlive = trigger;
    if (keepAlive != nullptr) keepAlive->OnLoadAddons(host);
  }
}

}  // namespace Detail

Detail::Controller& GetAddonController() {
  static Detail::Controller controller;
  return controller;
}

}  // namespace Core
