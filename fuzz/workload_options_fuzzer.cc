// Reads arbitrary bytes as the main job's arguments (split at NUL bytes) and
// checks the option parser's promises: it never crashes and takes time in
// the length of the arguments only; an accepted set of options is within
// the stated bounds; and the delta counts it derives without walking the
// calls equal the counts of a walk, checked where a walk is short.
// --names-file is left out: it would read whatever file the input names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/reference_host/workload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> arguments{"counter_service_host"};
  for (size_t start = 0; start <= input.size();) {
    const size_t end = std::min(input.find('\0', start), input.size());
    const std::string_view argument = input.substr(start, end - start);
    if (argument.substr(0, 12) != "--names-file") arguments.emplace_back(argument);
    start = end + 1;
  }
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());

  ReferenceHost::WorkloadOptions options;
  const std::string error =
      ReferenceHost::ParseWorkloadOptions(static_cast<int>(argv.size()), argv.data(), options);
  if (!error.empty()) return 0;
  if (options.threads < 1 || options.threads > 256 || options.calls > 100000000 ||
      options.deltas.empty()) {
    std::abort();
  }
  for (const std::string& name : options.names) {
    if (name.empty()) std::abort();
  }
  std::vector<uint64_t> uses;
  if (!ReferenceHost::CountDeltaUses(options, uses)) std::abort();  // the parser checked the sums
  if (uint64_t{options.threads} * options.calls > 20000 || options.deltas.size() > 64) return 0;
  std::vector<uint64_t> walked(options.deltas.size());
  for (uint64_t t = 0; t < options.threads; ++t) {
    for (uint64_t i = 0; i < options.calls; ++i) {
      if (options.setEvery != 0 && (i + 1) % options.setEvery == 0) continue;
      ++walked[(t + i) % options.deltas.size()];
    }
  }
  if (walked != uses) std::abort();
  return 0;
}
