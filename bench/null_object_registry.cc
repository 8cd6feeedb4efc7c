/*
 * Answers each write with immediate success and the same shared job, after offering itself in its
 * own directory under the object registry key.
 */
#include "bench/null_object_registry.h"

#include "common/async/action_handler.h"
#include "common/error.h"
#include "common/line_tag.h"

namespace Bench {

namespace {

constexpr Common::LineTag kJobTag =
    Common::MakeLineTag("bench/null_object_registry", "Describe", 1);

}  // namespace

// The aliasing constructor with an empty owner gives a handle that is not null yet has no control
// block, so job_ is never deleted through it.
NullObjectRegistry::NullObjectRegistry()
    : ServiceComponent("NullObjectRegistry"), handle_(std::shared_ptr<void>(), &job_) {
  Offer(Dml::kObjectRegistryKey, static_cast<Dml::ObjectRegistry*>(this));
}

Async::Description NullObjectRegistry::CompletedJob::Describe() const {
  return {kJobTag, u"null object registry: a write completed inline"};
}

std::shared_ptr<Async::Job> NullObjectRegistry::Register(const Por::View::Unit&,
                                                         Async::ActionHandler& handler) {
  // The handler runs before the caller has received the job pointer.
  handler.Completed(Common::Success);
  return handle_;
}

std::shared_ptr<Async::Job> NullObjectRegistry::Update(const Por::View::Unit&,
                                                       const Por::View::Unit&,
                                                       Async::ActionHandler& handler) {
  handler.Completed(Common::Success);
  return handle_;
}

}  // namespace Bench
