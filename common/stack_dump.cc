#include "common/stack_dump.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/string.h"
#include "common/text_format.h"
#include "common/trace.h"
#include "common/utf.h"

namespace Common {
namespace {

constexpr size_t kLineSize = 4096;  // formatted lines are cut to kLineSize - 1 bytes
constexpr uint32_t kLogStackFrames = 32;

// Formats one symbol line of backtrace_symbols. A line of the form
// module(function+offset) rest is split at its last "(", the "+" after it and
// the last ")", and the function name is demangled; any other line is padded.
void FormatFrame(const char* symbol, char (&out)[kLineSize]) {
  const char* open = std::strrchr(symbol, '(');
  const char* close = std::strrchr(symbol, ')');
  if (open == nullptr || close == nullptr || close < open) {
    std::snprintf(out, kLineSize, "%-40s", symbol);
    return;
  }
  const char* plus = static_cast<const char*>(std::memchr(open, '+', close - open));
  const std::string module(symbol, open);
  const std::string function(open + 1, plus != nullptr ? plus : close);
  const std::string offset = plus != nullptr ? std::string(plus + 1, close) : std::string();
  const char* rest = close + 1;
  if (*rest == ' ') ++rest;

  int status = 0;
  char* demangled = abi::__cxa_demangle(function.c_str(), nullptr, nullptr, &status);
  const char* name = (status == 0 && demangled != nullptr) ? demangled : function.c_str();
  if (plus != nullptr) {
    std::snprintf(out, kLineSize, "%-30s ( %-40s  + %-6s) %s", module.c_str(), name, offset.c_str(),
                  rest);
  } else {
    std::snprintf(out, kLineSize, "%-30s ( %-40s    %-6s) %s", module.c_str(), name, "", rest);
  }
  std::free(demangled);
}

bool TraceFrame(uint32_t index, const char* line, void*) {
  const String text =
      SubstituteArguments(u"Stack frame {0}: '{1}'", {FormatDecimal(index), FromUtf8(line)});
  TraceText(kTraceLevelStackLog, 0, 0, text.c_str());
  return true;
}

}  // namespace

// Frame 0 is StackDump and frame 1 its caller: callers (SafeAssert) rely on
// that when they skip their own frames. backtrace is called from this
// function's own body for that; when something wraps backtrace (a
// sanitizer's interceptor adds its own frame), the frames before StackDump's
// are dropped, found by our return address.
[[gnu::noinline]] void StackDump(const StackWalkRequest& request) {
  if (request.maxFrames == 0 || request.sink == nullptr) return;
  constexpr int kSpareFrames = 4;  // room for frames of a wrapped backtrace
  std::vector<void*> addresses(request.maxFrames + kSpareFrames);
  int count = backtrace(addresses.data(), static_cast<int>(addresses.size()));
  void* const caller = __builtin_return_address(0);
  for (int index = 1; index < count && index <= kSpareFrames; ++index) {
    if (addresses[index] != caller) continue;
    addresses.erase(addresses.begin(), addresses.begin() + (index - 1));
    count -= index - 1;
    break;
  }
  count = std::min(count, static_cast<int>(request.maxFrames));
  if (count <= 0) return;
  // One malloc'd block (freed with free), released also when formatting or
  // the sink throws std::bad_alloc.
  const std::unique_ptr<char*, decltype(&std::free)> symbols(
      backtrace_symbols(addresses.data(), count), &std::free);
  if (symbols == nullptr) return;
  char line[kLineSize];
  for (int index = 0; index < count; ++index) {
    FormatFrame(symbols.get()[index], line);
    if (!request.sink(static_cast<uint32_t>(index), line, request.context)) break;
  }
}

void LogStack(const char* name) {
  const String text = SubstituteArguments(u"Stack logging from '{0}'", {FromUtf8(name)});
  TraceText(kTraceLevelStackLog, 0, 0, text.c_str());
  StackDump({kLogStackFrames, &TraceFrame, nullptr});
}

}  // namespace Common
