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
  std::vector<Handler> handlers;  // Guarded by mutex; each handler once.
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
  {
    std::lock_guard<std::mutex> lock(subscriptions.mutex);
    std::vector<Handler>& handlers = subscriptions.handlers;
    if (std::find(handlers.begin(), handlers.end(), handler) == handlers.end()) handlers.push_back(handler);
  }
  // Added before the call, so that a change announced meanwhile is not missed.
  handler();
}

void UnsubscribeLanguageEvents(void (*handler)()) {
  Subscriptions& subscriptions = GetSubscriptions();
  std::lock_guard<std::mutex> lock(subscriptions.mutex);
  std::erase(subscriptions.handlers, handler);
}

}  // namespace ResourceApi

namespace ResourceControl {

void AnnounceLanguageChange() {
  Subscriptions& subscriptions = GetSubscriptions();
  std::vector<Handler> handlers;
  {
    std::lock_guard<std::mutex> lock(subscriptions.mutex);
    handlers = subscriptions.handlers;
  }
  for (Handler handler : handlers) handler();
}

size_t SubscriberCount() {
  Subscriptions& subscriptions = GetSubscriptions();
  std::lock_guard<std::mutex> lock(subscriptions.mutex);
  return subscriptions.handlers.size();
}

}  // namespace ResourceControl
