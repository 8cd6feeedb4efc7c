// Bench::NullObjectRegistry: an object registry (service 273) that reads
// nothing and completes every write inline, so that a benchmark of the
// counter service times only the add-on's own work.
//
//   HostServices::ServiceSet services(options);
//   Bench::NullObjectRegistry nothing;
//   services.Directory().Offer(Runtime::kObjectRegistryService, &nothing);
//   component->Start(&services.Directory());   // registers with `nothing`
//
// Register and Update call the handler's Completed with Success before they
// return, and hand out one job object that the registry owns, through a
// pointer without a shared count: neither allocates nor writes memory that
// another call writes too, so the registry itself never limits how calls
// from several threads scale. The units given are not read. The job does
// nothing when cancelled; its identifier is the same for every write.
//
// Thread safety: Register and Update may be called from any thread at once.
// The registry must outlive every job pointer it handed out.
#ifndef BENCH_NULL_OBJECT_REGISTRY_H_
#define BENCH_NULL_OBJECT_REGISTRY_H_

#include <cstdint>
#include <memory>

#include "common/async/job.h"
#include "dml/object_registry.h"
#include "host/services/service_component.h"

namespace Bench {

class NullObjectRegistry final : public HostServices::ServiceComponent, public Dml::ObjectRegistry {
 public:
  NullObjectRegistry();

  std::shared_ptr<Async::Job> Register(const Por::View::Unit& object,
                                       Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> Update(const Por::View::Unit& key, const Por::View::Unit& patch,
                                     Async::ActionHandler& handler) override;

 private:
  class CompletedJob final : public Async::Job {
   public:
    Async::Description Describe() const override;
    uint64_t GetId() const override { return 1; }
    void Cancel() override {}
  };

  CompletedJob job_;
  // Points at job_ and shares nothing: copies of it count no references.
  const std::shared_ptr<Async::Job> handle_;
};

}  // namespace Bench

#endif  // BENCH_NULL_OBJECT_REGISTRY_H_
