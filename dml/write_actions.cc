#include "dml/write_actions.h"

#include <new>
#include <utility>

#include "common/async/delegating_action_handler.h"
#include "common/async/error.h"
#include "common/async/result_processing_handler.h"

namespace Dml::Actions {

namespace Detail {

namespace {

// What a bound job pointer owns: the registry's job pointer and what must
// live as long as the job. Members go in reverse order: `kept` first, then
// the registry's job pointer.
template <class Kept>
struct BoundJob {
  std::shared_ptr<Async::Job> job;
  Kept kept;
};

// Allocates the record that keeps `kept`, then starts the job with
// `start(kept)` and returns a pointer to the job that owns the record (an
// aliasing pointer: no allocation after the start). A null job is returned
// as a null pointer that still owns the record. What `start` throws
// propagates, and the record goes with it.
template <class Kept, class Start>
std::shared_ptr<Async::Job> StartBound(Kept kept, Start start) {
  std::shared_ptr<BoundJob<Kept>> record;
  try {
    record = std::make_shared<BoundJob<Kept>>(BoundJob<Kept>{nullptr, std::move(kept)});
    record->job = start(record->kept);
  } catch (const std::bad_alloc&) {
    // The job machinery that performs an action takes its failures as
    // Common::Error values.
    throw Common::OutOfMemoryError();
  }
  Async::Job* const job = record->job.get();
  return std::shared_ptr<Async::Job>(std::move(record), job);
}

}  // namespace

Common::Error FilterCode(uint32_t code, const Common::Error& error) noexcept {
  if (error.IsSuccess() || Async::ChainHasCode(error, code)) return Common::Success;
  return error;
}

}  // namespace Detail

std::shared_ptr<Async::Job> Register::Perform(Async::ActionHandler& handler) {
  return Detail::StartBound(object, [&](const Por::View::SafeUnitHolder& kept) {
    return registry->Register(kept.GetUnit(), handler);
  });
}

std::shared_ptr<Async::Job> Update::Perform(Async::ActionHandler& handler) {
  if (binding == nullptr) {
    return Detail::StartBound(Detail::UpdateUnits{key, patch}, [&](const Detail::UpdateUnits& kept) {
      return registry->Update(kept.key.GetUnit(), kept.patch.GetUnit(), handler);
    });
  }
  // The record exists already: nothing can fail to keep the units once the
  // registry has them.
  binding->kept.emplace(Detail::UpdateUnits{key, patch});
  try {
    binding->job = registry->Update(binding->kept->key.GetUnit(), binding->kept->patch.GetUnit(), handler);
  } catch (const std::bad_alloc&) {
    throw Common::OutOfMemoryError();
  }
  Async::Job* const job = binding->job.get();
  // This action is performed once: its share of the binding moves on.
  return std::shared_ptr<Async::Job>(std::move(binding), job);
}

std::shared_ptr<Async::Job> RegisterIfAbsent::Perform(Async::ActionHandler& handler) {
  std::shared_ptr<Async::DelegatingActionHandler> filter;
  try {
    filter = Async::MakeResultProcessingHandler(&Detail::FilterCode, kObjectExistsCode);
  } catch (const std::bad_alloc&) {
    throw Common::OutOfMemoryError();
  }
  return Detail::StartBound(std::move(filter), [&](const std::shared_ptr<Async::DelegatingActionHandler>& kept) {
    kept->SetDelegate(&handler);
    return inner.Perform(*kept);
  });
}

}  // namespace Dml::Actions
