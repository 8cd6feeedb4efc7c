#include "host/services/object_registry_service.h"

#include <atomic>
#include <new>
#include <utility>

#include "common/line_tag.h"
#include "host/por/host_block_pool.h"
#include "host/services/registry_errors.h"

namespace HostServices {

namespace {

constexpr char kFile[] = "host/services/object_registry_service";
constexpr Common::LineTag kJobTag = Common::MakeLineTag(kFile, "Describe", 1);
constexpr Common::LineTag kOutOfMemoryTag = Common::MakeLineTag(kFile, "Accept", 1);

// The host's jobs number themselves; the add-on's identifiers are its own.
// Each thread takes its numbers in blocks, so that writes from several
// threads do not all increment one shared number.
constexpr uint64_t kJobIdBlock = 1024;
std::atomic<uint64_t> lastJobIdBlock{0};

uint64_t NextJobId() noexcept {
  thread_local uint64_t next = 0;
  thread_local uint64_t end = 0;
  if (next == end) {
    next = lastJobIdBlock.fetch_add(kJobIdBlock, std::memory_order_relaxed) + 1;
    end = next + kJobIdBlock;
  }
  return next++;
}

// The job that stands for one accepted write, holding the write and what it
// performs: one allocation per write, from the host's block pool (made by
// the caller, freed by the worker that completes it). The scheduler's reference to the write
// shares the job, so what the write performs lives until it has completed.
template <class Perform>
class RegistryJob final : public Async::Job {
 public:
  RegistryJob(WriteKind kind, Perform perform, Async::ActionHandler& handler)
      : kind_(kind),
        id_(NextJobId()),
        perform_(std::move(perform)),
        write_([this] { return perform_(); },
               [&handler](const Common::Error& result) { handler.Completed(result); }) {}

  RegistryJob(const RegistryJob&) = delete;
  RegistryJob& operator=(const RegistryJob&) = delete;

  Async::Description Describe() const override {
    return {kJobTag, kind_ == WriteKind::kRegister ? u"object registry: register"
                                                   : u"object registry: update"};
  }
  uint64_t GetId() const override { return id_; }
  void Cancel() override { write_.Cancel(); }

  PendingWrite& Write() noexcept { return write_; }

 private:
  const WriteKind kind_;
  const uint64_t id_;
  const Perform perform_;
  PendingWrite write_;
};

// Accepts one write performed by `perform` and completed through `handler`.
template <class Perform>
std::shared_ptr<Async::Job> Accept(WriteScheduler& scheduler, WriteKind kind, Perform perform,
                                   Async::ActionHandler& handler) {
  try {
    // The job first: once the write is submitted, nothing may fail, since
    // the write completes through the handler whatever happens here.
    auto job = std::allocate_shared<RegistryJob<Perform>>(
        PorHost::PooledAllocator<RegistryJob<Perform>>(), kind, std::move(perform), handler);
    scheduler.Submit(kind, std::shared_ptr<PendingWrite>(job, &job->Write()));
    return job;
  } catch (const std::bad_alloc&) {
    handler.Completed(Common::Error(kRegistryOutOfMemoryCode, "The registry ran out of memory.",
                                    kOutOfMemoryTag));
    return nullptr;
  }
}

}  // namespace

ObjectRegistryService::ObjectRegistryService(ObjectStore& store, WriteScheduler& scheduler)
    : ServiceComponent("ObjectRegistryService"),
      memory_(std::in_place, store),
      store_(*memory_),
      scheduler_(scheduler) {
  Offer(Dml::kObjectRegistryKey, static_cast<Dml::ObjectRegistry*>(this));
}

ObjectRegistryService::ObjectRegistryService(RegistryStore& store, WriteScheduler& scheduler)
    : ServiceComponent("ObjectRegistryService"), store_(store), scheduler_(scheduler) {
  Offer(Dml::kObjectRegistryKey, static_cast<Dml::ObjectRegistry*>(this));
}

std::shared_ptr<Async::Job> ObjectRegistryService::Register(const Por::View::Unit& object,
                                                            Async::ActionHandler& handler) {
  return Accept(
      scheduler_, WriteKind::kRegister, [this, &object] { return store_.Register(object); },
      handler);
}

std::shared_ptr<Async::Job> ObjectRegistryService::Update(const Por::View::Unit& key,
                                                          const Por::View::Unit& patch,
                                                          Async::ActionHandler& handler) {
  return Accept(
      scheduler_, WriteKind::kUpdate, [this, &key, &patch] { return store_.Update(key, patch); },
      handler);
}

}  // namespace HostServices
