#include "host/reference_host/workload.h"

#include <charconv>
#include <chrono>
#include <limits>
#include <string_view>
#include <thread>

namespace ReferenceHost {

namespace {

std::vector<std::string_view> SplitList(std::string_view text) {
  std::vector<std::string_view> items;
  if (text.empty()) return items;
  for (size_t start = 0;;) {
    const size_t comma = text.find(',', start);
    items.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return items;
    start = comma + 1;
  }
}

template <class Number>
bool ParseNumber(std::string_view text, Number& value) {
  const char* end = text.data() + text.size();
  const std::from_chars_result parsed = std::from_chars(text.data(), end, value);
  return !text.empty() && parsed.ec == std::errc() && parsed.ptr == end;
}

std::string ParseNames(std::string_view option, std::string_view text, std::vector<std::string>& names) {
  names.clear();
  for (std::string_view name : SplitList(text)) {
    if (name.empty()) return std::string(option) + ": a counter name must not be empty";
    names.emplace_back(name);
  }
  return {};
}

template <class Number>
std::string ParseBounded(std::string_view option, std::string_view text, Number low, Number high,
                         Number& value) {
  if (!ParseNumber(text, value) || value < low || value > high) {
    return std::string(option) + ": expected a number from " + std::to_string(low) + " to " +
           std::to_string(high) + ", not \"" + std::string(text) + "\"";
  }
  return {};
}

Statistics::CounterIdentifiers ToSet(const std::vector<std::string>& names) {
  return Statistics::CounterIdentifiers(names.begin(), names.end());
}

// Whether call `i` of a thread is a set.
bool IsSet(const WorkloadOptions& options, uint64_t i) {
  return options.setEvery != 0 && (i + 1) % options.setEvery == 0;
}

// The sums of the positive deltas and of the amounts of the negative ones
// that the workload applies to each incremented counter; false when one
// does not fit 64 bits.
bool SumDeltas(const WorkloadOptions& options, uint64_t& up, uint64_t& down) {
  up = 0;
  down = 0;
  for (uint64_t t = 0; t < options.threads; ++t) {
    for (uint64_t i = 0; i < options.calls; ++i) {
      if (IsSet(options, i)) continue;
      const int64_t delta = options.deltas[(t + i) % options.deltas.size()];
      const uint64_t amount = delta < 0 ? 0 - static_cast<uint64_t>(delta) : static_cast<uint64_t>(delta);
      if (__builtin_add_overflow(delta < 0 ? down : up, amount, delta < 0 ? &down : &up)) return false;
    }
  }
  return true;
}

}  // namespace

std::string ParseWorkloadOptions(int argc, const char* const* argv, WorkloadOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      options.help = true;
      continue;
    }
    const size_t equals = argument.find('=');
    if (argument.substr(0, 2) != "--" || equals == std::string_view::npos) {
      return "unexpected argument \"" + std::string(argument) + "\" (see --help)";
    }
    const std::string_view name = argument.substr(0, equals);
    const std::string_view value = argument.substr(equals + 1);
    std::string error;
    if (name == "--names") {
      error = ParseNames(name, value, options.names);
    } else if (name == "--set-names") {
      error = ParseNames(name, value, options.setNames);
    } else if (name == "--deltas") {
      options.deltas.clear();
      for (std::string_view item : SplitList(value)) {
        int64_t delta = 0;
        if (!ParseNumber(item, delta)) return "--deltas: \"" + std::string(item) + "\" is not a 64-bit integer";
        options.deltas.push_back(delta);
      }
      if (options.deltas.empty()) error = "--deltas: at least one delta is needed";
    } else if (name == "--set-value") {
      error = ParseBounded<uint64_t>(name, value, 0, std::numeric_limits<uint64_t>::max(), options.setValue);
    } else if (name == "--set-every") {
      error = ParseBounded<uint32_t>(name, value, 0, 1000000, options.setEvery);
    } else if (name == "--threads") {
      error = ParseBounded<uint32_t>(name, value, 1, 256, options.threads);
    } else if (name == "--calls") {
      error = ParseBounded<uint32_t>(name, value, 0, 100000000, options.calls);
    } else if (name == "--workers") {
      error = ParseBounded<uint32_t>(name, value, 0, 64, options.registryWorkers);
    } else if (name == "--library") {
      options.libraryFolder = std::string(value);
    } else {
      error = "unknown option \"" + std::string(name) + "\" (see --help)";
    }
    if (!error.empty()) return error;
  }
  for (const std::string& name : options.setNames) {
    for (const std::string& incremented : options.names) {
      if (name == incremented) return "\"" + name + "\" cannot be both incremented and set";
    }
  }
  uint64_t up = 0;
  uint64_t down = 0;
  if (!SumDeltas(options, up, down)) return "the sums of the deltas do not fit 64 bits";
  return {};
}

std::string WorkloadUsage() {
  return "usage: counter_service_host [--option=value ...]\n"
         "\n"
         "Loads libcounter_service_addon.so in the reference host, starts the counter\n"
         "service with the host's services, drives it from several threads, stops it\n"
         "and checks that the object registry holds exactly what was sent.\n"
         "\n"
         "  --names=a,b,...      counters to increment     (requests,errors,bytes.sent)\n"
         "  --deltas=d,...       deltas, used in turn      (1,5,-2)\n"
         "  --set-names=a,...    counters to set           (queue.length)\n"
         "  --set-value=v        the value they are set to (17)\n"
         "  --set-every=n        every n-th call sets; 0 never (10)\n"
         "  --threads=n          calling threads           (4)\n"
         "  --calls=n            calls per thread          (20000)\n"
         "  --workers=n          registry worker threads; 0 completes inline (2)\n"
         "  --library=folder     where the add-on is       (beside the reference host)\n"
         "  --help               this text\n";
}

WorkloadPlan::WorkloadPlan(const WorkloadOptions& options) : options_(options) {
  uint64_t up = 0;
  uint64_t down = 0;
  SumDeltas(options_, up, down);
  base_ = down;
  // base - down + up, never below 0 on the way whatever the order.
  for (const std::string& name : options_.names) expected_[name] = up;
  bool anySet = false;
  for (uint64_t i = 0; i < options_.calls && !anySet; ++i) anySet = IsSet(options_, i);
  if (anySet) {
    for (const std::string& name : options_.setNames) expected_[name] = options_.setValue;
  }
}

void WorkloadPlan::Prepare(Statistics::CounterService& service) const {
  if (!options_.names.empty()) service.SetCounters(ToSet(options_.names), base_);
}

WorkloadReport WorkloadPlan::Run(Statistics::CounterService& service) const {
  const Statistics::CounterIdentifiers names = ToSet(options_.names);
  const Statistics::CounterIdentifiers setNames = ToSet(options_.setNames);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  threads.reserve(options_.threads);
  for (uint32_t t = 0; t < options_.threads; ++t) {
    threads.emplace_back([&, t] {
      for (uint64_t i = 0; i < options_.calls; ++i) {
        if (IsSet(options_, i)) {
          service.SetCounters(setNames, options_.setValue);
        } else {
          service.IncrementCounters(names, options_.deltas[(t + i) % options_.deltas.size()]);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  WorkloadReport report;
  report.calls = uint64_t{options_.threads} * options_.calls;
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return report;
}

}  // namespace ReferenceHost
