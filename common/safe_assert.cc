#include "common/safe_assert.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "common/safe_close.h"
#include "common/stack_dump.h"
#include "common/string.h"
#include "common/trace.h"

namespace Common {
namespace {

using namespace Detail;  // the mode flags

constexpr size_t kMessageSize = 540;
constexpr uint32_t kAssertStackFrames = 32;
constexpr uint32_t kOwnFrames = 2;  // StackDump and SafeAssert
constexpr size_t kStackBufferStep = 1024;
constexpr size_t kMaxWordsLength = 127;
constexpr uint16_t kAssertModule = 0;
constexpr uint16_t kAssertCase = 27;

// The event sink: widens narrow text one UTF-16 unit per byte and traces it.
using EventSink = void (*)(int32_t level, uint16_t module, uint16_t case_, const char* text);

void TraceNarrowText(int32_t level, uint16_t module, uint16_t case_, const char* text) {
  String wide;
  for (const char* p = text; *p != '\0'; ++p) {
    wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
  }
  TraceText(level, module, case_, wide.c_str());
}

// Installed when the library is loaded (constant initialisation).
constinit EventSink eventSink = &TraceNarrowText;

struct Configuration {
  uint64_t mode = kAssertDefault;
  // Relaxed loads and stores: the stream pointer is the only datum; the
  // streams themselves are safe for concurrent use.
  std::atomic<FILE*> target{nullptr};  // null: standard error
  FILE* openedFile = nullptr;          // the file we opened, closed at exit
};

Configuration configuration;
std::once_flag configurationOnce;

FILE* LogTarget() {
  FILE* target = configuration.target.load(std::memory_order_relaxed);
  return target != nullptr ? target : stderr;
}

void CloseLogFile() {
  FILE* file = configuration.openedFile;
  if (file == nullptr) return;
  // Later assertions (exit-time destructors) go to standard error.
  configuration.target.store(nullptr, std::memory_order_relaxed);
  configuration.openedFile = nullptr;
  SafeFclose(file);
}

void ReadLogTarget() {
  const char* value = std::getenv("VELDRIM_SAFE_ASSERT_LOGFILE");
  if (value == nullptr) return;
  if (std::strcmp(value, "stdout") == 0) {
    configuration.target.store(stdout, std::memory_order_relaxed);
    return;
  }
  if (std::strcmp(value, "stderr") == 0) {
    configuration.target.store(stderr, std::memory_order_relaxed);
    return;
  }
  FILE* file = std::fopen(value, "a");
  if (file == nullptr) return;  // keep the current target
  if (configuration.openedFile != nullptr) SafeFclose(configuration.openedFile);
  configuration.openedFile = file;
  configuration.target.store(file, std::memory_order_relaxed);
}

uint64_t FlagOfWord(const char* word) {
  static constexpr struct {
    const char* word;
    uint64_t flag;
  } kWords[] = {
      {"break", kAssertBreak}, {"debug", kAssertDebug},   {"log", kAssertLog},
      {"event", kAssertEvent}, {"msgbox", kAssertMsgBox}, {"abort", kAssertAbort},
      {"stack", kAssertStack},
  };
  for (const auto& entry : kWords) {
    if (std::strcmp(word, entry.word) == 0) return entry.flag;
  }
  return 0;
}

// Reads VELDRIM_SAFE_ASSERT (and the log target). Runs once per process.
void ReadConfiguration() {
  const char* value = std::getenv("VELDRIM_SAFE_ASSERT");
  if (value != nullptr && *value != '\0') {
    // A hexadecimal number, optionally prefixed by "0x" / "0X".
    const char* digits = value;
    if (std::strstr(value, "0x") != nullptr || std::strstr(value, "0X") != nullptr) {
      digits = value + 2;
    }
    char* end = nullptr;
    const long number = std::strtol(digits, &end, 16);
    if (end != digits && *end == '\0' && number != 0) {
      configuration.mode = static_cast<uint64_t>(number);
      if ((configuration.mode & kAssertLog) != 0) ReadLogTarget();
    } else {
      // Mode words separated by spaces; any other word ignores assertions.
      char words[kMaxWordsLength + 1];
      std::strncpy(words, value, kMaxWordsLength);
      words[kMaxWordsLength] = '\0';
      uint64_t mode = 0;
      char* saved = nullptr;
      for (char* word = strtok_r(words, " ", &saved); word != nullptr;
           word = strtok_r(nullptr, " ", &saved)) {
        const uint64_t flag = FlagOfWord(word);
        if (flag == 0) {
          mode = kAssertIgnore;
          continue;
        }
        mode |= flag;
        if (flag == kAssertLog) ReadLogTarget();
      }
      configuration.mode = mode;
    }
  }
  // An exit-time destructor of this library: it runs at process exit, or
  // when the host unloads the library before that. (A std::atexit function
  // can outlive the library's code under some runtimes, ThreadSanitizer's
  // among them, and be called after dlclose.)
  static const struct LogFileCloser {
    ~LogFileCloser() { CloseLogFile(); }
  } closer;
  static_cast<void>(closer);
}

const Configuration& GetConfiguration() {
  std::call_once(configurationOnce, &ReadConfiguration);
  return configuration;
}

struct StackOutput {
  uint64_t mode;
  FILE* target;
  std::string text;  // event output: lines separated by line feeds
};

bool WriteStackLine(uint32_t index, const char* line, void* context) {
  if (index < kOwnFrames) return true;
  auto& output = *static_cast<StackOutput*>(context);
  if ((output.mode & kAssertLog) != 0) std::fprintf(output.target, "%s\n", line);
  if ((output.mode & kAssertEvent) != 0) {
    const size_t needed = output.text.size() + std::strlen(line) + 2;
    if (needed > output.text.capacity()) {
      output.text.reserve((needed + kStackBufferStep - 1) / kStackBufferStep * kStackBufferStep);
    }
    if (!output.text.empty()) output.text.push_back('\n');
    output.text.append(line);
  }
  return true;
}

// Calls the event sink. Whatever the sink throws (no memory for the widened
// text, or a failure of the host's tracer) is dropped: an assertion reports
// what it can and never throws.
void SendEvent(const char* text) noexcept {
  try {
    eventSink(kTraceLevelAssertion, kAssertModule, kAssertCase, text);
  } catch (...) {
    // The record is lost; the log target, if selected, still has it.
  }
}

}  // namespace

// StackDump is called from this function's own body: frames 0 and 1 of the
// walk are StackDump and SafeAssert, and frame 2 is the asserting code.
bool SafeAssert(const char* expression, const char* file, int line) noexcept {
  const uint64_t mode = GetConfiguration().mode;
  if (mode == kAssertIgnore) return false;

  char buffer[kMessageSize];
  const int length = std::snprintf(buffer, sizeof buffer, "Assertion failed: %s, file %s, line %d",
                                   expression != nullptr ? expression : "(null)",
                                   file != nullptr ? file : "(null)", line);
  const char* message = length >= 0 ? buffer : nullptr;
  FILE* target = LogTarget();
  if (message != nullptr) {
    if ((mode & kAssertLog) != 0) std::fprintf(target, "%s\n", message);
    if ((mode & kAssertEvent) != 0) SendEvent(message);
  }

  if ((mode & kAssertStack) != 0 && (mode & (kAssertDebug | kAssertLog | kAssertEvent)) != 0) {
    // Without memory for the walk or the traced text, the lines logged so
    // far stay written and the traced stack is left out (std::bad_alloc is
    // all that can come here).
    try {
      StackOutput output{mode, target, {}};
      if ((mode & kAssertEvent) != 0) output.text.reserve(kStackBufferStep);
      StackDump({kAssertStackFrames, &WriteStackLine, &output});
      if ((mode & kAssertEvent) != 0) SendEvent(output.text.c_str());
    } catch (...) {
    }
  }

  if (((mode & kAssertMsgBox) != 0 && expression != nullptr) || (mode & kAssertBreak) != 0) {
    if (IsDebuggerAttached()) Detail::BreakpointTrap();
  }
  // The log target may be a buffered stream (a file, or standard output to
  // a pipe); an abort would discard what was just reported.
  if ((mode & kAssertLog) != 0) std::fflush(target);
  if ((mode & kAssertAbort) != 0) std::abort();
  return true;
}

bool IsDebuggerAttached() noexcept {
  const int descriptor = open("/proc/self/status", O_RDONLY);
  if (descriptor < 0) return false;
  char status[1024 + 1];
  const ssize_t count = read(descriptor, status, sizeof status - 1);
  SafeClose(descriptor);
  if (count <= 0) return false;
  status[count] = '\0';
  const char* field = std::strstr(status, "TracerPid:");
  if (field == nullptr) return false;
  return std::atoi(field + std::strlen("TracerPid:")) != 0;
}

namespace Detail {

uint64_t SafeAssertMode() { return GetConfiguration().mode; }

void BreakpointTrap() {
#if defined(__x86_64__) || defined(__i386__)
  __asm__ volatile("int3");
#else
  raise(SIGTRAP);
#endif
}

}  // namespace Detail

}  // namespace Common
