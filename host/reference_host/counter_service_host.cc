// counter_service_host: the main job. Loads libcounter_service_addon.so in
// the reference host, drives it through its add-on, plugin and component
// interfaces as a host service does, starts the counter service with the
// host's services, runs a workload of increments and sets from several
// threads, and prints the counters the object registry ends up with, the
// calls per second and every record the add-on traced. Exits with 0 when
// everything behaved as the contract says, 1 otherwise (2 for bad options).
//
//   counter_service_host [--threads=8 --calls=50000 ...]   (see --help)
#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "common/por/unit_printer.h"
#include "host/logging/logging_control.h"
#include "host/por/host_unit_factory.h"
#include "host/reference_host/reference_host.h"
#include "host/reference_host/workload.h"
#include "host/services/counter_values.h"
#include "host/services/service_set.h"

// The program carries the library's unit printer, linked statically with
// the value-tree code under it, which names its module in the errors it
// makes; the add-on loaded at run time has its own name.
namespace Common {
extern const char kModuleName[];
extern const char kModuleName[] = "counter_service_host";
}  // namespace Common

namespace {

// What a counter call traces on a component that is not started.
constexpr uint32_t kNotStartedCode = 0x024F0004;

int gFailures = 0;

void Check(bool ok, const std::string& what) {
  std::printf("  [%s] %s\n", ok ? " ok " : "FAIL", what.c_str());
  if (!ok) ++gFailures;
}

std::string ToUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string Describe(const Common::Error& error) {
  if (error.IsSuccess()) return "Success";
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", error.GetCode());
  return std::string(code) + " \"" + ToUtf8(error.GetMessage()) + "\"";
}

void PrintTraceRecords(const std::vector<LoggingControl::Record>& records) {
  for (const LoggingControl::Record& record : records) {
    std::printf("  %s\n", LoggingControl::FormatRecordLine(record).c_str());
  }
}

void PrintCounters(const std::map<std::string, uint64_t>& counters) {
  for (const auto& [name, value] : counters) std::printf("    %-24s %llu\n", name.c_str(), static_cast<unsigned long long>(value));
}

// A counter call on a component without its host object changes nothing
// and traces 0x024F0004.
void CheckNotStarted(Statistics::CounterService& service, const char* when,
                     std::vector<LoggingControl::Record>& traced) {
  service.IncrementCounters({"requests", "errors"}, 5);
  const std::vector<LoggingControl::Record> records = ReferenceHost::Host::TakeTraceRecords();
  Check(records.size() == 1 && records.front().kind == LoggingControl::RecordKind::kError &&
            !records.front().chain.empty() && records.front().chain.front().code == kNotStartedCode,
        std::string("IncrementCounters ") + when + " traces 0x024F0004");
  traced.insert(traced.end(), records.begin(), records.end());
}

// Runs the workload on a started component and checks what the registry
// stored.
void RunWorkload(ComponentManagement::Component& component, Statistics::CounterService& service,
                 HostServices::ServiceSet& services, const ReferenceHost::WorkloadOptions& options,
                 std::vector<LoggingControl::Record>& traced) {
  const ReferenceHost::WorkloadPlan plan(options);
  const Por::UnitPtr key =
      HostServices::MakeCountersKey(services.Machines().Identity(), PorHost::GetHostUnitFactory());

  // The registration runs as a job of its own; the workload starts on a
  // registered object, and from known base values.
  services.Writes().Drain();
  Check(services.Objects().Read(*key, [](const Por::View::Unit&) {}),
        "the counters object of this machine is registered");
  plan.Prepare(service);
  services.Writes().Drain();

  std::printf("Workload: %u threads x %u calls\n", options.threads, options.calls);
  const ReferenceHost::WorkloadReport report = plan.Run(service);
  component.Stop();
  Check(services.Writes().CompletionsBegun() == services.Writes().Submitted(),
        "Stop returned after the last write had completed");
  std::printf("  %llu calls in %.3f s: %.0f calls per second\n", static_cast<unsigned long long>(report.calls),
              report.seconds, report.CallsPerSecond());
  const std::vector<LoggingControl::Record> records = ReferenceHost::Host::TakeTraceRecords();
  Check(records.empty(), "no write failed (" + std::to_string(records.size()) + " records traced)");
  traced.insert(traced.end(), records.begin(), records.end());

  std::map<std::string, uint64_t> stored;
  std::string printed;
  services.Objects().Read(*key, [&](const Por::View::Unit& object) {
    stored = HostServices::ReadCounterValues(object);
    printed = Por::Util::PrintUnitToString(object);
  });
  std::printf("Counters object\n%s", printed.c_str());
  Check(stored == plan.Expected(), "the stored counters equal what was sent");
  if (stored != plan.Expected()) {
    std::printf("  expected\n");
    PrintCounters(plan.Expected());
  }
}

void Run(const ReferenceHost::WorkloadOptions& options) {
  ReferenceHost::Host host(options.libraryFolder.empty() ? ReferenceHost::DefaultLibraryFolder()
                                                         : options.libraryFolder);
  HostServices::ServiceSetOptions serviceOptions;
  serviceOptions.registryWorkers = options.registryWorkers;
  HostServices::ServiceSet services(serviceOptions);
  std::vector<LoggingControl::Record> traced;

  std::printf("Loading %s\n", host.LibraryPath().c_str());
  host.LoadAddons();

  std::printf("Add-ons\n");
  Check(host.Offers().size() == 1, "LoadAddons offers one add-on");
  if (host.Addons().size() != 1) return;
  Core::Addon& addon = *host.Addons().front();
  Check(addon.GetName() == "CounterServiceAddon", "its name is \"" + addon.GetName() + "\"");
  Check(addon.GetRevision() == 1, "its revision is " + std::to_string(addon.GetRevision()));
  host.SetEnvironment(addon, 2);

  std::printf("Plugin\n");
  Core::PluginLifecycle& plugin = ReferenceHost::Host::CastToPluginLifecycle(addon);
  Check(true, "the add-on offers PN4Core15PluginLifecycleE");
  const Common::Error loaded = host.LoadComponents(plugin);
  Check(loaded.IsSuccess(), "LoadComponents: " + Describe(loaded));
  Check(host.Records().size() == 1, "one component registered");
  if (host.Records().size() != 1) return;
  const ComponentRecord record = host.Records().front();
  Check(record.id == 1 && record.stub == nullptr, "identifier " + std::to_string(record.id) + ", no stub");

  std::printf("Component\n");
  ComponentManagement::Component& component = *record.component;
  Check(component.GetName() == "CounterService", "name \"" + component.GetName() + "\"");
  Check(component.GetModuleCode() == 591, "module code " + std::to_string(component.GetModuleCode()));
  Check(component.GetRevision() == 1, "revision " + std::to_string(component.GetRevision()));
  Check(component.IsEnabled(), "enabled");
  Statistics::CounterService& service = ReferenceHost::Host::CastToCounterService(component);
  Check(true, "the component offers PN10Statistics14CounterServiceE");

  CheckNotStarted(service, "before Start", traced);
  try {
    component.Start(&services.Directory());
    Check(true, "Start with the host's services");
    RunWorkload(component, service, services, options, traced);
  } catch (const Common::Error& error) {
    Check(false, "Start: " + Describe(error));
  }
  CheckNotStarted(service, "after Stop", traced);
  services.Writes().Drain();

  std::printf("Freeing\n");
  const Common::Error freed = host.FreePlugin(plugin, record.id);
  Check(freed.IsSuccess(), "FreePlugin(1): " + Describe(freed));
  const Common::Error again = host.FreePlugin(plugin, record.id);
  Check(again.GetCode() == 0x01BB0001, "FreePlugin(1) again: " + Describe(again));

  std::printf("Trace records\n");
  PrintTraceRecords(traced);
  PrintTraceRecords(ReferenceHost::Host::TakeTraceRecords());
  host.DeleteAddon(0);
}

}  // namespace

int main(int argc, char** argv) {
  ReferenceHost::WorkloadOptions options;
  const std::string wrong = ReferenceHost::ParseWorkloadOptions(argc, argv, options);
  if (!wrong.empty()) {
    std::fprintf(stderr, "counter_service_host: %s\n", wrong.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(ReferenceHost::WorkloadUsage().c_str(), stdout);
    return 0;
  }
  ReferenceHost::Host::SetTraceEcho(false);
  try {
    Run(options);
  } catch (const Common::Error& error) {
    std::printf("  [FAIL] the add-on threw %s\n", Describe(error).c_str());
    ++gFailures;
  } catch (const std::exception& failure) {
    std::printf("  [FAIL] %s\n", failure.what());
    ++gFailures;
  }
  std::printf("%s: %d failure%s\n", gFailures == 0 ? "PASSED" : "FAILED", gFailures,
              gFailures == 1 ? "" : "s");
  return gFailures == 0 ? 0 : 1;
}
