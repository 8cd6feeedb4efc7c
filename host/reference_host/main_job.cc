// counter_service_host: the main job. Loads libcounter_service_addon.so in
// the reference host, drives it through its add-on, plugin and component
// interfaces as a host service does, starts the counter service with the
// host's services, runs a workload of increments and sets from several
// threads, and prints the counters the object registry ends up with, how
// fast the calls returned and the writes were applied, the peak resident
// memory and every record the add-on traced. Exits with 0 when everything
// behaved as the contract says (the exit codes: workload.h, --help).
//
//   counter_service_host [--threads=8 --calls=50000 ...]   (see --help)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "common/por/unit_printer.h"
#include "common/utf.h"
#include "host/logging/logging_control.h"
#include "host/por/host_unit_factory.h"
#include "host/reference_host/prometheus_text.h"
#include "host/reference_host/readable_text.h"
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
// The longest counter name and trace line printed; longer ones are cut,
// saying how much was cut.
constexpr size_t kMaxNameBytes = 64;
constexpr size_t kMaxTraceLineBytes = 240;

int gFailures = 0;
// Set when a file named by the options cannot be used.
int gExitCode = ReferenceHost::kExitPassed;

void Check(bool ok, const std::string& what) {
  std::printf("  [%s] %s\n", ok ? " ok " : "FAIL", what.c_str());
  if (!ok) ++gFailures;
}

std::string Describe(const Common::Error& error) {
  if (error.IsSuccess()) return "Success";
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", error.GetCode());
  return std::string(code) + " \"" + Common::ToUtf8(error.GetMessage()) + "\"";
}

const char* Plural(uint64_t count, const char* one, const char* many) {
  return count == 1 ? one : many;
}

void PrintTraceRecords(const std::vector<LoggingControl::Record>& records) {
  for (const LoggingControl::Record& record : records) {
    const LoggingControl::RecordLineOptions options{.tags = true, .maxBytes = kMaxTraceLineBytes};
    std::printf("  %s\n", LoggingControl::FormatRecordLine(record, options).c_str());
  }
}

// The counters as a table of names (escaped, see readable_text.h) and
// values, in name order.
void PrintCounters(const std::map<std::string, uint64_t>& counters) {
  // Columns are counted in characters: a readable name is well-formed
  // UTF-8, and its continuation bytes take no column.
  const auto columns = [](const std::string& text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
      return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
  };
  std::vector<std::pair<std::string, uint64_t>> rows;
  size_t width = 4;
  for (const auto& [name, value] : counters) {
    rows.emplace_back(ReferenceHost::ReadableText(name, kMaxNameBytes), value);
    width = std::max(width, columns(rows.back().first));
  }
  std::printf("    %-*s %20s\n", static_cast<int>(width), "name", "value");
  for (const auto& [name, value] : rows) {
    std::printf("    %s%*s %20llu\n", name.c_str(), static_cast<int>(width - columns(name)), "",
                static_cast<unsigned long long>(value));
  }
}

double Since(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The peak resident set of the process so far, in bytes.
uint64_t PeakResidentBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
}

// Collects the unit printer's lines, each shown escaped (readable_text.h):
// the printer writes names and texts as they are and flushes after each
// line, so a line end inside a name is told apart from the end of a line.
class EscapedLines final : public std::streambuf {
 public:
  const std::string& Text() const { return text_; }

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof()))
      line_.push_back(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    line_.append(text, static_cast<size_t>(count));
    return count;
  }
  int sync() override {
    if (line_.empty()) return 0;
    if (line_.back() == '\n') line_.pop_back();
    text_ += "  " + ReferenceHost::ReadableText(line_) + "\n";
    line_.clear();
    return 0;
  }

 private:
  std::string line_;
  std::string text_;
};

// The counters object as the library's tree, its lines escaped.
std::string PrintTreeEscaped(const Por::View::Unit& object) {
  EscapedLines lines;
  std::ostream stream(&lines);
  Por::Util::PrintUnit(object, "", stream, true);
  stream.flush();
  return lines.Text();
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
  const Por::UnitPtr key =
      HostServices::MakeCountersKey(services.Machines().Identity(), PorHost::GetHostUnitFactory());

  // The registration runs as a job of its own; the workload starts on a
  // registered object, and from known base values.
  services.Writes().Drain();
  // A store file may hold the counters of earlier runs: the workload goes
  // on from them.
  std::map<std::string, uint64_t> before;
  Check(services.Store().Read(*key,
                              [&](const Por::View::Unit& object) {
                                before = HostServices::ReadCounterValues(object);
                              }),
        "the counters object of this machine is registered");
  if (!options.storePath.empty()) {
    std::printf("  the store %s holds %zu %s of earlier runs\n",
                ReferenceHost::ReadableText(options.storePath).c_str(), before.size(),
                Plural(before.size(), "counter", "counters"));
  }
  const ReferenceHost::WorkloadPlan plan(options, before);
  plan.Prepare(service);
  services.Writes().Drain();

  std::printf("Workload: %u %s x %u %s\n", options.threads,
              Plural(options.threads, "thread", "threads"), options.calls,
              Plural(options.calls, "call", "calls"));
  if (options.writeDelayMicroseconds != 0) {
    // A slow registry: each write waits before it is performed.
    const std::chrono::microseconds delay(options.writeDelayMicroseconds);
    services.Writes().SetPlanner(
        [delay](const HostServices::WriteTicket&) { return HostServices::JobPlan().After(delay); });
  }
  const uint64_t submittedBefore = services.Writes().Submitted();
  const ReferenceHost::WorkloadReport report = plan.Run(service);
  const uint64_t pending = services.Writes().Submitted() - services.Writes().CompletionsEnded();
  services.Writes().Drain();
  const auto lastCompletion = std::chrono::steady_clock::now();
  const uint64_t writes = services.Writes().Submitted() - submittedBefore;
  component.Stop();
  Check(services.Writes().CompletionsBegun() == services.Writes().Submitted(),
        "Stop returned after the last write had completed");
  // Stop sends what the add-on still held or had merged.
  const uint64_t patches = services.Writes().Submitted() - submittedBefore;
  const double applySeconds = Since(report.start, lastCompletion);
  std::printf("  calls:  %llu in %.3f s on the calling threads: %.0f calls/s\n",
              static_cast<unsigned long long>(report.calls), report.seconds,
              report.CallsPerSecond());
  std::printf("  writes: %llu applied in %.3f s, first call to last completion: %.0f writes/s\n",
              static_cast<unsigned long long>(writes), applySeconds,
              applySeconds > 0 ? static_cast<double>(writes) / applySeconds : 0.0);
  std::printf(
      "  %llu %s pending when the last call returned; last call to last completion %.3f s\n",
      static_cast<unsigned long long>(pending), Plural(pending, "write", "writes"),
      Since(report.end, lastCompletion));
  std::printf("  peak writes in flight %llu\n",
              static_cast<unsigned long long>(services.Writes().PeakPending()));
  // Each call that changes something is one patch while the add-on's bound
  // on writes in flight is not met; beyond it calls share merged patches.
  const uint64_t changingCalls = report.changingCalls;
  std::printf(
      "  patches sent %llu (%llu by Stop); calls merged into shared patches %llu\n",
      static_cast<unsigned long long>(patches), static_cast<unsigned long long>(patches - writes),
      static_cast<unsigned long long>(changingCalls > patches ? changingCalls - patches : 0));
  std::printf("  peak resident memory %.1f MiB\n",
              static_cast<double>(PeakResidentBytes()) / (1024.0 * 1024.0));
  const std::vector<LoggingControl::Record> records = ReferenceHost::Host::TakeTraceRecords();
  Check(records.empty(), "no write failed (" + std::to_string(records.size()) + " records traced)");
  traced.insert(traced.end(), records.begin(), records.end());

  std::map<std::string, uint64_t> stored;
  std::string printed;
  services.Store().Read(*key, [&](const Por::View::Unit& object) {
    stored = HostServices::ReadCounterValues(object);
    if (options.tree) printed = PrintTreeEscaped(object);
  });
  std::printf("Counters (names escaped: \\n, \\xNN, \\u{NNNN}; longer than %zu bytes cut)\n",
              kMaxNameBytes);
  PrintCounters(stored);
  if (options.tree) {
    std::printf(
        "Counters object as the library's tree (y: unsigned 64-bit value, NIL: no value,\n"
        "  [...]: a trait; lines escaped like the table)\n%s",
        printed.c_str());
  }
  Check(stored == plan.Expected(), "the stored counters equal what was sent");
  if (stored != plan.Expected()) {
    std::printf("  expected\n");
    PrintCounters(plan.Expected());
  }
  if (!options.metricsPath.empty()) {
    const std::string failed = ReferenceHost::WriteFileAtomically(
        options.metricsPath, ReferenceHost::FormatPrometheusText(stored));
    if (!failed.empty()) {
      std::fprintf(stderr, "counter_service_host: --metrics: %s\n", failed.c_str());
      gExitCode = ReferenceHost::kExitBadFile;
    }
    Check(failed.empty(),
          "the counters are written to " + ReferenceHost::ReadableText(options.metricsPath));
  }
}

void Run(const ReferenceHost::WorkloadOptions& options) {
  ReferenceHost::Host host(options.libraryFolder.empty() ? ReferenceHost::DefaultLibraryFolder()
                                                         : options.libraryFolder);
  HostServices::ServiceSetOptions serviceOptions;
  serviceOptions.registryWorkers = options.registryWorkers;
  serviceOptions.storePath = options.storePath;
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
  Check(record.id == 1 && record.stub == nullptr,
        "identifier " + std::to_string(record.id) + ", no stub");

  std::printf("Component\n");
  ComponentManagement::Component& component = *record.component;
  Check(component.GetName() == "CounterService", "name \"" + component.GetName() + "\"");
  Check(component.GetModuleCode() == 591,
        "module code " + std::to_string(component.GetModuleCode()));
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

  std::printf(
      "Trace records: trace L<level> <module>:<case> of the first code, then each error\n"
      "  of the cause chain (<- its cause): code, message, @ file:function:line of its line tag\n");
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
    return ReferenceHost::kExitBadOptions;
  }
  if (options.help) {
    std::fputs(ReferenceHost::WorkloadUsage().c_str(), stdout);
    return ReferenceHost::kExitPassed;
  }
  if (options.version) {
    std::printf("counter_service_host %s\n", CSA_VERSION);
    return ReferenceHost::kExitPassed;
  }
  std::printf("counter_service_host %s\n", CSA_VERSION);
  ReferenceHost::Host::SetTraceEcho(false);
  try {
    Run(options);
  } catch (const HostServices::StoreOpenFailure& failure) {
    std::fprintf(stderr, "counter_service_host: --store: %s\n",
                 ReferenceHost::ReadableText(failure.what()).c_str());
    return ReferenceHost::kExitBadFile;
  } catch (const Common::Error& error) {
    std::printf("  [FAIL] the add-on threw %s\n", Describe(error).c_str());
    ++gFailures;
  } catch (const std::exception& failure) {
    std::printf("  [FAIL] %s\n", failure.what());
    ++gFailures;
  }
  std::printf("%s: %d failure%s\n", gFailures == 0 ? "PASSED" : "FAILED", gFailures,
              gFailures == 1 ? "" : "s");
  if (gExitCode != ReferenceHost::kExitPassed) return gExitCode;
  return gFailures == 0 ? ReferenceHost::kExitPassed : ReferenceHost::kExitFailed;
}
