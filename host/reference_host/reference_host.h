// The reference host: loads libcounter_service_addon.so the way a host
// service does and drives it through the shared interfaces only.
//
//   ReferenceHost::Host host;                 // the folder of this library
//   host.LoadAddons();                        // dlopen, dlsym, LoadAddons
//   Core::Addon& addon = *host.Addons().front();
//   host.SetEnvironment(addon, 2);
//   Core::PluginLifecycle& plugin = ReferenceHost::Host::CastToPluginLifecycle(addon);
//   Common::Error loaded = host.LoadComponents(plugin);   // host.Records() grows
//   Statistics::CounterService* service =
//       ReferenceHost::Host::CastToCounterService(*host.Records().front().component);
//   Common::Error freed = host.FreePlugin(plugin, host.Records().front().id);
//
// The host plays AddonHost (it keeps the add-ons it is offered, or leaves
// them in the pointer when told to) and ComponentSink (it records the
// ComponentRecords). It links only the host library stand-ins: it reaches
// the add-on through dlopen and the interface headers, never through the
// add-on's own code. Trace records of the add-on arrive at the logging
// stand-in (host/logging/logging_control.h).
//
// Failures of the host itself (the library cannot be opened, an interface is
// missing) are thrown as ReferenceHost::HostFailure. Errors the add-on
// returns are handed back unchanged.
//
// Not thread-safe: one thread drives a Host.
#ifndef HOST_REFERENCE_HOST_REFERENCE_HOST_H_
#define HOST_REFERENCE_HOST_REFERENCE_HOST_H_

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/error.h"
#include "core/addons/addon.h"
#include "core/addons/addon_loader.h"
#include "core/plugins/component.h"
#include "core/plugins/component_sink.h"
#include "core/plugins/plugin_lifecycle.h"
#include "host/logging/logging_control.h"
#include "statistics/counter_service/counter_service.h"

namespace ReferenceHost {

inline constexpr char kAddonFileName[] = "libcounter_service_addon.so";

class HostFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The folder that holds this library (and, in a build, the add-on and the
// host library stand-ins next to it).
std::string DefaultLibraryFolder();

// What AddAddon saw of an offered add-on, read during the call.
struct Offer {
  std::string name;
  int32_t revision;
  bool taken;
};

class Host final : public AddonHost, public ComponentSink {
 public:
  enum class AddonPolicy { kTake, kLeaveInPlace };

  // Nothing is loaded until LoadAddons.
  explicit Host(std::string libraryFolder = DefaultLibraryFolder());
  // Deletes the kept add-ons (which release their components), then closes
  // the add-on library.
  ~Host();

  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // What AddAddon does with the next offers.
  void SetAddonPolicy(AddonPolicy policy) { policy_ = policy; }

  // Opens the add-on library (once, RTLD_NOW | RTLD_LOCAL) and calls its
  // LoadAddons with this host. Throws HostFailure when the library or the
  // entry point cannot be found; exceptions of LoadAddons propagate.
  void LoadAddons();

  // Whether the add-on library is open.
  bool IsOpen() const { return library_ != nullptr; }
  const std::string& LibraryPath() const { return libraryPath_; }

  // Every AddAddon call, in order.
  const std::vector<Offer>& Offers() const { return offers_; }
  // The add-ons this host took, in order.
  const std::vector<std::unique_ptr<Core::Addon>>& Addons() const { return addons_; }
  // Deletes the add-on at `index` of Addons().
  void DeleteAddon(size_t index);

  // Calls SetEnvironment on `addon` with `traceThreshold` and `provider`.
  void SetEnvironment(Core::Addon& addon, int32_t traceThreshold,
                      Core::AddonLoaderProvider* provider = nullptr);

  // Casts by name; throw HostFailure when the interface is not offered.
  static Core::PluginLifecycle& CastToPluginLifecycle(Core::Addon& addon);
  static Statistics::CounterService& CastToCounterService(
      ComponentManagement::Component& component);

  // Calls LoadComponents with this host as the sink and returns its result.
  Common::Error LoadComponents(Core::PluginLifecycle& plugin);
  // Calls FreePlugin and returns its result.
  Common::Error FreePlugin(Core::PluginLifecycle& plugin, uint32_t id);

  // Every RegisterComponent call, in order.
  const std::vector<ComponentRecord>& Records() const { return records_; }
  // Forgets the offers and records seen so far and frees their storage
  // (the add-ons stay), so that a test repeating a call sees only what the
  // next call adds, and the next call allocates that storage anew.
  void ForgetHistory() {
    std::vector<Offer>().swap(offers_);
    std::vector<ComponentRecord>().swap(records_);
  }
  // What RegisterComponent answers (Success unless set).
  void SetRegisterResult(const Common::Error& result) { registerResult_ = result; }

  // The trace records the add-on handed to the logging stand-in since the
  // last call (of any Host: the store is process-wide), oldest first.
  static std::vector<LoggingControl::Record> TakeTraceRecords() {
    return LoggingControl::TakeRecords();
  }
  // Switches the logging stand-in's echo of each record to standard error.
  static void SetTraceEcho(bool enabled) { LoggingControl::SetStandardErrorEcho(enabled); }

  void AddAddon(std::unique_ptr<Core::Addon>& addon) override;
  Common::Error RegisterComponent(const ComponentRecord& record) override;

 private:
  std::string libraryPath_;
  void* library_ = nullptr;
  AddonPolicy policy_ = AddonPolicy::kTake;
  std::vector<Offer> offers_;
  std::vector<std::unique_ptr<Core::Addon>> addons_;
  std::vector<ComponentRecord> records_;
  Common::Error registerResult_;
};

}  // namespace ReferenceHost

#endif  // HOST_REFERENCE_HOST_REFERENCE_HOST_H_
