#include "dml/write_actions.h"

#include <new>
#include <utility>

#include "common/async/bind_to_job.h"
#include "common/async/error.h"
#include "common/async/perform_with_handler.h"
#include "common/async/result_processing_handler.h"

namespace Dml::Actions {

namespace Detail {

namespace {

// Binds `kept` to the job that `start()` returns: the binding's memory is
// taken first (Async::PreparedBinding), so once the registry has the units
// nothing can fail to keep them. The job machinery that performs an action
// takes its failures as Common::Error values, so a failed allocation, here
// or in the registry's own call, is thrown as the out-of-memory error. What
// else `start` throws propagates, and `kept` goes with it.
template <class Kept, class Start>
std::shared_ptr<Async::Job> StartBound(Kept kept, Start start) {
  try {
    Async::PreparedBinding<Kept> binding(std::move(kept));
    return binding.Bind(start());
  } catch (const std::bad_alloc&) {
    throw Common::OutOfMemoryError();
  }
}

}  // namespace

Common::Error FilterCode(uint32_t code, const Common::Error& error) noexcept {
  if (error.IsSuccess() || Async::ChainHasCode(error, code)) return Common::Success;
  return error;
}

}  // namespace Detail

std::shared_ptr<Async::Job> Register::Perform(Async::ActionHandler& handler) {
  return Detail::StartBound(object, [&] { return registry->Register(object.GetUnit(), handler); });
}

std::shared_ptr<Async::Job> Update::Perform(Async::ActionHandler& handler) {
  const auto start = [&] { return registry->Update(key.GetUnit(), patch.GetUnit(), handler); };
  if (binding == nullptr) return Detail::StartBound(Detail::UpdateUnits{key, patch}, start);
  // The record exists already: nothing can fail to keep the units once the
  // registry has them. This action is performed once: its share of the
  // binding moves on.
  Async::PreparedBinding<Detail::UpdateUnits> prepared(std::move(binding),
                                                       Detail::UpdateUnits{key, patch});
  try {
    return prepared.Bind(start());
  } catch (const std::bad_alloc&) {
    throw Common::OutOfMemoryError();
  }
}

std::shared_ptr<Async::Job> RegisterIfAbsent::Perform(Async::ActionHandler& handler) {
  try {
    // The filter is bound to the job before `inner` is performed.
    return Async::PerformWithHandler(
        inner, Async::MakeResultProcessingHandler(&Detail::FilterCode, kObjectExistsCode), handler);
  } catch (const std::bad_alloc&) {
    throw Common::OutOfMemoryError();
  }
}

}  // namespace Dml::Actions
