// counter_service_host: the main job. Loads libcounter_service_addon.so in
// the reference host, drives it through its add-on, plugin and component
// interfaces as a host service does, shows what the add-on traced and prints
// a short report. Exits with 0 when everything behaved as the contract says,
// 1 otherwise.
//
//   counter_service_host [library folder]
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "host/logging/logging_control.h"
#include "host/reference_host/reference_host.h"

namespace {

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

void Run(const std::string& folder) {
  ReferenceHost::Host host(folder);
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
  try {
    component.Start(nullptr);
    Check(false, "Start without machine services must fail");
  } catch (const Common::Error& error) {
    Check(error.GetCode() == 0x024F0005, "Start is not available in this build: " + Describe(error));
  }
  service.IncrementCounters({"requests", "errors"}, 5);
  const std::vector<LoggingControl::Record> traced = ReferenceHost::Host::TakeTraceRecords();
  Check(traced.size() == 1 && traced.front().kind == LoggingControl::RecordKind::kError &&
            !traced.front().chain.empty() && traced.front().chain.front().code == 0x024F0004,
        "IncrementCounters on a component that is not started traces 0x024F0004");
  component.Stop();
  Check(ReferenceHost::Host::TakeTraceRecords().empty(), "Stop on a component that is not started does nothing");

  std::printf("Freeing\n");
  const Common::Error freed = host.FreePlugin(plugin, record.id);
  Check(freed.IsSuccess(), "FreePlugin(1): " + Describe(freed));
  const Common::Error again = host.FreePlugin(plugin, record.id);
  Check(again.GetCode() == 0x01BB0001, "FreePlugin(1) again: " + Describe(again));

  std::printf("Trace records\n");
  for (const LoggingControl::Record& line : traced) {
    std::printf("  %s\n", LoggingControl::FormatRecordLine(line).c_str());
  }
  for (const LoggingControl::Record& line : ReferenceHost::Host::TakeTraceRecords()) {
    std::printf("  %s\n", LoggingControl::FormatRecordLine(line).c_str());
  }
  host.DeleteAddon(0);
}

}  // namespace

int main(int argc, char** argv) {
  ReferenceHost::Host::SetTraceEcho(false);
  const std::string folder = argc > 1 ? argv[1] : ReferenceHost::DefaultLibraryFolder();
  try {
    Run(folder);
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
