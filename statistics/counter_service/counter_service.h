// Statistics::CounterService: the service interface of the counter service
// component, through which the components of the process keep statistics
// counters of this machine.
//
//   auto* service = static_cast<Statistics::CounterService*>(
//       component->CastByName(Statistics::kCounterServiceKey));
//   service->IncrementCounters({"jobs.started", "jobs.total"}, 1);
//   service->SetCounters({"queue.length"}, 17);
//
// Both operations return at once: the change is written asynchronously, and a
// failure is traced through the host's logging library, never reported to
// the caller. They may be called from any thread, concurrently.
//
// Table of virtual operations: destructor, deleting destructor,
// IncrementCounters, SetCounters.
//
// Part of the host contract (cmake/HostContract.cmake): fixed layout.
#ifndef STATISTICS_COUNTER_SERVICE_COUNTER_SERVICE_H_
#define STATISTICS_COUNTER_SERVICE_COUNTER_SERVICE_H_

#include <cstdint>
#include <set>
#include <string>

#include "common/non_copyable.h"

namespace Statistics {

// A sorted set of distinct counter names (narrow strings, byte-wise order).
using CounterIdentifiers = std::set<std::string>;

// The platform type-name string of Statistics::CounterService*.
inline constexpr char kCounterServiceKey[] = "PN10Statistics14CounterServiceE";

class CounterService : private Common::NonCopyable {
 public:
  virtual ~CounterService() = default;

  // Adds `delta` to each counter named in `names`. `names` is read during
  // the call only.
  virtual void IncrementCounters(const CounterIdentifiers& names, int64_t delta) = 0;
  // Sets each counter named in `names` to `value`. `names` is read during
  // the call only.
  virtual void SetCounters(const CounterIdentifiers& names, uint64_t value) = 0;
};

}  // namespace Statistics

#endif  // STATISTICS_COUNTER_SERVICE_COUNTER_SERVICE_H_
