// minimal_host: the smallest host of the counter service add-on, built
// outside the add-on's tree against the installed package.
//
// It opens libcounter_service_addon.so with dlopen, takes the add-on that
// LoadAddons offers, creates the counter service through the plugin
// interface, starts it with two services of its own (a machine manager
// with a fixed GUID and an object registry that counts what it is asked to
// write), makes counter calls, stops the service and checks that every call
// reached the registry as one update.
//
//   minimal_host [path/to/libcounter_service_addon.so] [calls]
//
// Exits with 0 when the counts match, 1 otherwise.
#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/async/action_handler.h"
#include "common/async/job.h"
#include "common/error.h"
#include "common/runtime/component_registry.h"
#include "common/runtime/machine_manager.h"
#include "core/addons/addon.h"
#include "core/plugins/component.h"
#include "core/plugins/component_sink.h"
#include "core/plugins/plugin_lifecycle.h"
#include "dml/object_registry.h"
#include "statistics/counter_service/counter_service.h"

namespace {

constexpr Common::LineTag kJobTag{0, "examples/minimal_host/main", "Update", 1};

// Receives the add-on (AddonHost) and its components (ComponentSink).
class Host final : public AddonHost, public ComponentSink {
 public:
  void AddAddon(std::unique_ptr<Core::Addon>& addon) override { addon_ = std::move(addon); }
  Common::Error RegisterComponent(const ComponentRecord& record) override {
    records_.push_back(record);
    return Common::Error();
  }
  std::unique_ptr<Core::Addon>& Addon() { return addon_; }
  const std::vector<ComponentRecord>& Records() const { return records_; }

 private:
  std::unique_ptr<Core::Addon> addon_;
  std::vector<ComponentRecord> records_;
};

// A host component offering one service interface by name.
class ServiceComponent : public ComponentManagement::Component {
 public:
  int32_t GetModuleCode() const override { return 0; }
  const std::string& GetName() const override { return name_; }
  uint64_t GetRevision() const override { return 1; }

 protected:
  ServiceComponent(const char* name, const char* key, void* service) : name_(name) {
    SetCastEntry(key, service);
  }

 private:
  std::string name_;
};

// Service 145: this machine is always the same GUID.
class Machines final : public ServiceComponent, public MachineManagement::MachineManager {
 public:
  Machines()
      : ServiceComponent("Machines", MachineManagement::kMachineManagerKey,
                         static_cast<MachineManager*>(this)) {}
  Common::Error GetMachineID(Common::GuidTemplate<Common::LittleEndian>& id) override {
    id = {0x5EC0DE01, 0x0591, 0x4C53, {0x45, 0x58, 0x41, 0x4D, 0x50, 0x4C, 0x45, 0x31}};
    return Common::Error();
  }
};

// The job a write stands for; this registry completes every write at once.
class DoneJob final : public Async::Job {
 public:
  explicit DoneJob(uint64_t id) : id_(id) {}
  Async::Description Describe() const override { return {kJobTag, u"minimal host: write"}; }
  uint64_t GetId() const override { return id_; }
  void Cancel() override {}

 private:
  uint64_t id_;
};

// Service 273: counts registrations and updates and completes each at once
// (a real registry stores the object and applies the patch, see the
// reference host's services).
class Objects final : public ServiceComponent, public Dml::ObjectRegistry {
 public:
  Objects()
      : ServiceComponent("Objects", Dml::kObjectRegistryKey, static_cast<ObjectRegistry*>(this)) {}
  std::shared_ptr<Async::Job> Register(const Por::View::Unit&,
                                       Async::ActionHandler& handler) override {
    ++registered;
    return Complete(handler);
  }
  std::shared_ptr<Async::Job> Update(const Por::View::Unit&, const Por::View::Unit&,
                                     Async::ActionHandler& handler) override {
    ++updated;
    return Complete(handler);
  }
  std::atomic<uint64_t> registered{0};
  std::atomic<uint64_t> updated{0};

 private:
  std::shared_ptr<Async::Job> Complete(Async::ActionHandler& handler) {
    auto job = std::make_shared<DoneJob>(++lastId_);
    handler.Completed(Common::Error());
    return job;
  }
  std::atomic<uint64_t> lastId_{0};
};

// The host's service directory handed to Start.
class Directory final : public ComponentRegistry {
 public:
  Directory(Machines& machines, Objects& objects) : machines_(machines), objects_(objects) {}
  ComponentManagement::Component* GetComponent(uint32_t service) override {
    if (service == Runtime::kMachineManagerService) return &machines_;
    if (service == Runtime::kObjectRegistryService) return &objects_;
    return nullptr;
  }

 private:
  Machines& machines_;
  Objects& objects_;
};

int Fail(const char* what) {
  std::fprintf(stderr, "minimal_host: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : COUNTER_SERVICE_ADDON_PATH;
  const uint64_t calls = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000;
  Host host;
  Machines machines;
  Objects objects;
  Directory directory(machines, objects);

  // [host-snippet]
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return Fail(dlerror());
  auto load = reinterpret_cast<void (*)(AddonHost*)>(dlsym(library, "LoadAddons"));
  if (load == nullptr) return Fail("no LoadAddons");
  load(&host);  // host.AddAddon takes the add-on
  Core::Addon* addon = host.Addon().get();
  if (addon == nullptr) return Fail("no add-on offered");
  addon->SetEnvironment(AddonEnvironment{nullptr, 2});  // loader provider, trace threshold
  auto* plugin = static_cast<Core::PluginLifecycle*>(addon->CastByName(Core::kPluginLifecycleKey));
  if (plugin == nullptr || plugin->LoadComponents(host).IsFailure() || host.Records().empty()) {
    return Fail("no component");
  }
  const ComponentRecord record = host.Records().front();  // {1, component, nullptr}
  auto* service = static_cast<Statistics::CounterService*>(
      record.component->CastByName(Statistics::kCounterServiceKey));
  if (service == nullptr) return Fail("no counter service");
  try {
    record.component->Start(&directory);  // machine manager 145, object registry 273
  } catch (const Common::Error& error) {
    std::fprintf(stderr, "minimal_host: Start failed with 0x%08X\n", error.GetCode());
    return 1;
  }
  for (uint64_t i = 0; i < calls; ++i) service->IncrementCounters({"requests", "bytes.sent"}, 1);
  service->SetCounters({"queue.length"}, 17);
  record.component->Stop();  // returns when every write has completed
  plugin->FreePlugin(record.id);
  host.Addon().reset();
  dlclose(library);
  // [host-snippet]

  std::printf("minimal_host: %s\n", path);
  std::printf("  %llu object registered, %llu updates for %llu calls\n",
              static_cast<unsigned long long>(objects.registered.load()),
              static_cast<unsigned long long>(objects.updated.load()),
              static_cast<unsigned long long>(calls + 1));
  const bool ok = objects.registered == 1 && objects.updated == calls + 1;
  std::printf("%s\n", ok ? "PASSED" : "FAILED");
  return ok ? 0 : 1;
}
