// Language-event subscriptions of libresource.so and their control.
#include "host/resource/resource_control.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "common/runtime/host_libraries.h"

namespace {

using Handler = void (*)();

// Never destroyed, so that modules unsubscribing from exit-time code still
// find the list.
struct Subscriptions {
  std::mutex mutex;
  // Guarded by mutex; each handler once, unless the mode keeps every
  // subscription.
  std::vector<Handler> handlers;
  ResourceControl::Mode mode = ResourceControl::Mode::kAnnounceOnSubscribe;  // Guarded by mutex.
};

Subscriptions& GetSubscriptions() {
  static Subscriptions* const subscriptions = new Subscriptions;
  return *subscriptions;
}

}  // namespace

namespace ResourceApi {

void SubscribeLanguageEvents(void (*handler)()) {
  if (handler == nullptr) return;
  Subscriptions& subscriptions = GetSubscriptions();
  bool announce = true;
  {
    std::lock_guard<std::mutex> lock(subscriptions.mutex);
    std::vector<Handler>& handlers = subscriptions.handlers;
    announce = subscriptions.mode == ResourceControl::Mode::kAnnounceOnSubscribe;
    if (!announce || std::find(handlers.begin(), handlers.end(), handler) == handlers.end()) {
      handlers.push_back(handler);
    }
  }
  // Added before the call, so that a change announced meanwhile is not missed.
  if (announce) handler();
}

void UnsubscribeLanguageEvents(void (*handler)()) {
  Subscriptions& subscriptions = GetSubscriptions();
  std::lock_guard<std::mutex> lock(subscriptions.mutex);
  std::vector<Handler>& handlers = subscriptions.handlers;
  if (subscriptions.mode == ResourceControl::Mode::kAnnounceOnSubscribe) {
    std::erase(handlers, handler);
    return;
  }
  // One subscription less: the first entry of the handler goes.
  const auto found = std::find(handlers.begin(), handlers.end(), handler);
  if (found != handlers.end()) handlers.erase(found);
}

}  // namespace ResourceApi

namespace ResourceControl {

size_t AnnounceLanguageChange() {
  Subscriptions& subscriptions = GetSubscriptions();
  std::vector<Handler> handlers;
  {
    std::lock_guard<std::mutex> lock(subscriptions.mutex);
    handlers = subscriptions.handlers;
  }
  for (Handler handler : handlers) handler();
  return handlers.size();
}

void SetMode(Mode mode) {
  Subscriptions& subscriptions = GetSubscriptions();
  std::lock_guard<std::mutex> lock(subscriptions.mutex);
  subscriptions.mode = mode;
}

std::vector<void (*)()> Handlers() {
  Subscriptions& subscriptions = GetSubscriptions();
  std::lock_guard<std::mutex> lock(subscriptions.mutex);
  return subscriptions.handlers;
}

size_t SubscriberCount() {
  Subscriptions& subscriptions = GetSubscriptions();
  std::lock_guard<std::mutex> lock(subscriptions.mutex);
  return subscriptions.handlers.size();
}

}  // namespace ResourceControl
