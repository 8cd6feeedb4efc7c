/*
 * Turns command-line text into options, predicts what the counters must hold, and makes the calls
 * from several threads. The prediction and the calls share two rules, which call is a set and
 * which delta thread t uses in call i; changing either in one place only makes the expected values
 * wrong. CountDeltaUses carries the prediction: its counts, weighed by the deltas, give the base
 * and the final values, and Run reuses them to find the calls that add 0. The plan relies on
 * options whose delta sums the parser has found to fit 64 bits.
 */
#include "host/reference_host/workload.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <limits>
#include <string_view>
#include <thread>

namespace ReferenceHost {

namespace {

// The items are views into `text`, so they must not outlive it. Empty text gives no item at all,
// while "a,,b" gives an empty item in the middle and "a," one at the end; the callers refuse
// those.
std::vector<std::string_view> SplitList(std::string_view text) {
  std::vector<std::string_view> items;
  if (text.empty()) return items;
  for (size_t start = 0;;) {
    const size_t comma = text.find(',', start);
    items.push_back(text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return items;
    start = comma + 1;
  }
}

// from_chars stops at the first character that does not fit, so "2x" parses as 2 but leaves ptr
// before the end and is refused. `value` may be overwritten by then, so it means nothing after
// false.
template <class Number>
bool ParseNumber(std::string_view text, Number& value) {
  const char* end = text.data() + text.size();
  const std::from_chars_result parsed = std::from_chars(text.data(), end, value);
  return !text.empty() && parsed.ec == std::errc() && parsed.ptr == end;
}

std::string ParseNames(std::string_view option, std::string_view text,
                       std::vector<std::string>& names) {
  // Cleared first, so the option replaces the defaults instead of adding to them; "--set-names="
  // leaves an empty list without an error.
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
  if (text.empty())
    return std::string(option) + ": the value is missing (" + std::string(option) + "=n)";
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
  std::vector<uint64_t> uses;
  if (!CountDeltaUses(options, uses)) return false;
  for (size_t k = 0; k < uses.size(); ++k) {
    const int64_t delta = options.deltas[k];
    // Negated as unsigned, since the smallest int64_t has no positive counterpart in its own type.
    // For -2 this is 0 - (2^64 - 2), which wraps to 2.
    const uint64_t amount =
        delta < 0 ? 0 - static_cast<uint64_t>(delta) : static_cast<uint64_t>(delta);
    uint64_t total = 0;
    if (__builtin_mul_overflow(amount, uses[k], &total)) return false;
    // The sign picks both the operand and the destination. With the default options each delta is
    // used 24000 times, so up = 24000 * (1 + 5) = 144000 and down = 48000.
    if (__builtin_add_overflow(delta < 0 ? down : up, total, delta < 0 ? &down : &up)) return false;
  }
  return true;
}

// The options that take a value, and the flags.
constexpr std::string_view kValueOptions[] = {
    "--names",     "--names-file", "--set-names",  "--deltas",  "--set-value",
    "--set-every", "--threads",    "--calls",      "--workers", "--library",
    "--store",     "--metrics",    "--write-delay"};

bool TakesValue(std::string_view name) {
  for (std::string_view option : kValueOptions) {
    if (option == name) return true;
  }
  return false;
}

std::string ReadNamesFile(std::string_view option, const std::string& path,
                          std::vector<std::string>& names) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::string(option) + ": cannot read \"" + path + "\": " + std::strerror(errno);
  names.clear();
  std::string line;
  while (std::getline(file, line)) {
    // Binary mode keeps the '\r' of a CRLF line, so one is taken off here. Spaces stay part of the
    // name.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) names.push_back(line);
  }
  // getline ends the loop at the end of the file and on a read error alike; bad() tells a cut-off
  // list from a complete one.
  if (file.bad()) return std::string(option) + ": cannot read \"" + path + "\"";
  return {};
}

}  // namespace

// Sorts one thread's calls by i % count, takes out the sets, then spreads the rest over the deltas
// for each thread. With the defaults, 20000 calls give 6667, 6667 and 6666; the 2000 sets take
// 667, 667 and 666, which leaves 6000 per delta and thread, 24000 over 4 threads.
bool CountDeltaUses(const WorkloadOptions& options, std::vector<uint64_t>& uses) {
  const uint64_t count = options.deltas.size();
  uses.assign(count, 0);
  if (count == 0) return true;
  const uint64_t calls = options.calls;
  // perResidue[r]: the increments among calls i of one thread with
  // i % count == r. All calls first...
  std::vector<uint64_t> perResidue(count);
  for (uint64_t r = 0; r < count; ++r) perResidue[r] = calls / count + (r < calls % count ? 1 : 0);
  // ... less the sets, the calls i = setEvery * m + setEvery - 1 for m below
  // calls / setEvery. Their residues repeat with m modulo count.
  if (options.setEvery != 0) {
    const uint64_t every = options.setEvery;
    const uint64_t sets = calls / every;
    // Stopping at `count` is enough, as m and m + count share a residue. Smaller steps can share
    // one too: setEvery 4 with 6 deltas gives 3, 1, 5, 3, 1, 5, hence a subtraction that adds up.
    for (uint64_t m = 0; m < sets && m < count; ++m) {
      const uint64_t r = ((every % count) * m + (every - 1) % count) % count;
      // Rounds (sets - m) / count up: how many of m, m + count, m + 2 * count ... lie below
      // `sets`. For 2000 sets and 3 deltas that is 667 for m = 0 and 666 for m = 2.
      perResidue[r] -= (sets - m + count - 1) / count;
    }
  }
  // Thread t applies deltas[k] in the calls with (t + i) % count == k.
  for (uint64_t t = 0; t < options.threads; ++t) {
    for (uint64_t k = 0; k < count; ++k) {
      // Solves (t + i) % count == k for the residue of i; adding `count` first keeps the unsigned
      // difference from wrapping. Thread 1 of 3 deltas uses delta 0 at residue (0 + 3 - 1) % 3 =
      // 2, in calls 2, 5, 8.
      const uint64_t r = (k + count - t % count) % count;
      if (__builtin_add_overflow(uses[k], perResidue[r], &uses[k])) return false;
    }
  }
  return true;
}

// Works from left to right, so a later option overrides an earlier one, and the first error
// returns with `options` partly changed. --help does not end the loop: a bad argument after it is
// still reported.
std::string ParseWorkloadOptions(int argc, const char* const* argv, WorkloadOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      options.help = true;
      continue;
    }
    if (argument == "--version") {
      options.version = true;
      continue;
    }
    if (argument == "--tree") {
      options.tree = true;
      continue;
    }
    if (argument.substr(0, 2) != "--")
      return "unexpected argument \"" + std::string(argument) + "\" (see --help)";
    const size_t equals = argument.find('=');
    const std::string_view name = argument.substr(0, equals);
    if (name == "--help" || name == "--version" || name == "--tree") {
      return std::string(name) + " takes no value";
    }
    if (!TakesValue(name)) return "unknown option \"" + std::string(name) + "\" (see --help)";
    if (equals == std::string_view::npos) {
      return std::string(name) + ": the value is missing (" + std::string(name) + "=...)";
    }
    const std::string_view value = argument.substr(equals + 1);
    std::string error;
    if (name == "--names") {
      error = ParseNames(name, value, options.names);
    } else if (name == "--names-file") {
      error = ReadNamesFile(name, std::string(value), options.names);
    } else if (name == "--set-names") {
      error = ParseNames(name, value, options.setNames);
    } else if (name == "--deltas") {
      options.deltas.clear();
      for (std::string_view item : SplitList(value)) {
        int64_t delta = 0;
        if (!ParseNumber(item, delta))
          return "--deltas: \"" + std::string(item) + "\" is not a 64-bit integer";
        options.deltas.push_back(delta);
      }
      // Run takes an index modulo the number of deltas, so an empty list must not get past here.
      if (options.deltas.empty()) error = "--deltas: at least one delta is needed";
    } else if (name == "--set-value") {
      error = ParseBounded<uint64_t>(name, value, 0, std::numeric_limits<uint64_t>::max(),
                                     options.setValue);
    } else if (name == "--set-every") {
      error = ParseBounded<uint32_t>(name, value, 0, 1000000, options.setEvery);
    } else if (name == "--threads") {
      error = ParseBounded<uint32_t>(name, value, 1, 256, options.threads);
    } else if (name == "--calls") {
      error = ParseBounded<uint32_t>(name, value, 0, 100000000, options.calls);
    } else if (name == "--workers") {
      error = ParseBounded<uint32_t>(name, value, 0, 64, options.registryWorkers);
    } else if (name == "--write-delay") {
      error = ParseBounded<uint32_t>(name, value, 0, 10000000, options.writeDelayMicroseconds);
    } else if (name == "--library") {
      options.libraryFolder = std::string(value);
    } else if (name == "--store") {
      options.storePath = std::string(value);
      // An empty path already stands for the in-memory store, so the option has to name a file.
      if (value.empty()) error = "--store: the value is missing (--store=FILE)";
    } else if (name == "--metrics") {
      options.metricsPath = std::string(value);
      if (value.empty()) error = "--metrics: the value is missing (--metrics=FILE)";
    }
    if (!error.empty()) return error;
  }
  // Done after the loop, as either list may come last. The end value of a counter in both lists
  // would depend on the order of its sets and increments.
  for (const std::string& name : options.setNames) {
    for (const std::string& incremented : options.names) {
      if (name == incremented) return "\"" + name + "\" cannot be both incremented and set";
    }
  }
  uint64_t up = 0;
  uint64_t down = 0;
  // The sums depend on several options together, hence after the loop. The WorkloadPlan
  // constructor repeats them and counts on this result.
  if (!SumDeltas(options, up, down)) return "the sums of the deltas do not fit 64 bits";
  return {};
}

std::string WorkloadUsage() {
  return "usage: counter_service_host [--option=value ...] [--tree] [--version] [--help]\n"
         "\n"
         "Loads libcounter_service_addon.so in the reference host, starts the counter\n"
         "service with the host's services, drives it from several threads, stops it\n"
         "and checks that the object registry holds exactly what was sent.\n"
         "\n"
         "  --names=a,b,...      counters to increment     (requests,errors,bytes.sent)\n"
         "  --names-file=FILE    counters to increment, one name per line (empty lines\n"
         "                       skipped; names may hold commas); replaces --names\n"
         "  --deltas=d,...       deltas, used in turn      (1,5,-2)\n"
         "  --set-names=a,...    counters to set           (queue.length)\n"
         "  --set-value=v        the value they are set to (17)\n"
         "  --set-every=n        every n-th call sets; 0 never (10)\n"
         "  --threads=n          calling threads, 1 to 256 (4)\n"
         "  --calls=n            calls per thread, up to 100000000 (20000)\n"
         "  --workers=n          registry worker threads; 0 completes inline (2)\n"
         "  --write-delay=us     the registry waits this long before each write, up\n"
         "                       to 10000000: a slow registry (0)\n"
         "  --library=FOLDER     where the add-on is       (beside the reference host)\n"
         "  --store=FILE         keep the registry in this SQLite file (WAL), so the\n"
         "                       counters survive the run; the next run continues\n"
         "                       from them (default: in memory)\n"
         "  --metrics=FILE       write the counters to FILE in the Prometheus text\n"
         "                       format (temporary file, then renamed)\n"
         "  --tree               also print the counters object as the library's tree\n"
         "  --version            the version, and nothing else\n"
         "  --help               this text\n"
         "\n"
         "Exit codes: 0 every check passed; 1 a check failed; 2 the options are\n"
         "wrong; 3 the store or the metrics file cannot be used.\n";
}

// Starts from a copy of `before`, so counters that the workload does not name are expected to stay
// unchanged.
WorkloadPlan::WorkloadPlan(const WorkloadOptions& options,
                           const std::map<std::string, uint64_t>& before)
    : options_(options), expected_(before) {
  uint64_t up = 0;
  uint64_t down = 0;
  SumDeltas(options_, up, down);
  base_ = down;
  // Each incremented counter starts at least at the base, so no decrement
  // meets the floor at 0 whatever the order: start - down + up.
  for (const std::string& name : options_.names) {
    const auto found = before.find(name);
    uint64_t start = found == before.end() ? 0 : found->second;
    // A counter not stored yet is set to the base as well, so that it exists
    // even when no call changes it.
    if (found == before.end() || start < base_) {
      belowBase_.insert(name);
      start = base_;
    }
    // Cannot wrap, since `start` is at least base_, which equals `down`. With down 48000 and up
    // 144000, a stored 100 is raised to 48000 and ends at 144000, while a stored 50000 ends at
    // 146000.
    uint64_t value = start - down;
    if (__builtin_add_overflow(value, up, &value)) value = std::numeric_limits<uint64_t>::max();
    expected_[name] = value;
  }
  // The first set is call setEvery - 1, so 9 calls with setEvery 10 make none, and the set
  // counters then keep whatever `before` says of them.
  const bool anySet = options_.setEvery != 0 && options_.calls >= options_.setEvery;
  if (anySet) {
    for (const std::string& name : options_.setNames) expected_[name] = options_.setValue;
  }
}

// These writes must be applied before those of Run: a set to the base that lands later would erase
// the increments made until then.
void WorkloadPlan::Prepare(Statistics::CounterService& service) const {
  if (!belowBase_.empty()) service.SetCounters(belowBase_, base_);
}

WorkloadReport WorkloadPlan::Run(Statistics::CounterService& service) const {
  const Statistics::CounterIdentifiers names = ToSet(options_.names);
  const Statistics::CounterIdentifiers setNames = ToSet(options_.setNames);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  threads.reserve(options_.threads);
  for (uint32_t t = 0; t < options_.threads; ++t) {
    // `t` is copied because the loop goes on changing it; the rest is held by reference, which
    // works because the threads are joined before these locals go away.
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
  // Widened before multiplying: 256 threads of 100000000 calls make 25600000000, more than 32 bits
  // hold.
  report.calls = uint64_t{options_.threads} * options_.calls;
  report.changingCalls = report.calls;
  std::vector<uint64_t> uses;
  if (CountDeltaUses(options_, uses)) {
    for (size_t k = 0; k < uses.size(); ++k) {
      // Sets stay counted as changing. Deltas 1,0 with no sets, one thread and 4 calls leave 2
      // changing calls.
      if (options_.deltas[k] == 0) report.changingCalls -= uses[k];
    }
  }
  report.start = start;
  report.end = std::chrono::steady_clock::now();
  report.seconds = std::chrono::duration<double>(report.end - start).count();
  return report;
}

}  // namespace ReferenceHost
