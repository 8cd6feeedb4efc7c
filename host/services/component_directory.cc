/*
 * Maps service numbers to borrowed component pointers and tallies the queries for each number,
 * both under one mutex.
 */
#include "host/services/component_directory.h"

namespace HostServices {

void ComponentDirectory::Offer(uint32_t service, ComponentManagement::Component* component) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (component == nullptr) {
    offered_.erase(service);
  } else {
    offered_[service] = component;
  }
}

ComponentManagement::Component* ComponentDirectory::GetComponent(uint32_t service) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counted before the search, so a query that finds nothing still adds one.
  ++lookups_[service];
  const auto found = offered_.find(service);
  return found == offered_.end() ? nullptr : found->second;
}

uint32_t ComponentDirectory::Lookups(uint32_t service) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // find instead of operator[], so asking about an unknown service adds no entry.
  const auto found = lookups_.find(service);
  return found == lookups_.end() ? 0 : found->second;
}

}  // namespace HostServices
