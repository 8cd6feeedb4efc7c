/*
 * Runs SafeAssert and IsDebuggerAttached under many environment settings and checks the return
 * value, the logged lines and the traced records. A scenario function sets the environment first,
 * then asserts once with output captured and a trace recorder in place, and collects mismatches in
 * Problems, whose Finish turns them into the exit code the parent test expects. Scenarios that
 * abort report through a signal handler or through the death test's match on standard error
 * instead. Because a scenario changes the environment and ends its process, it belongs inside
 * EXPECT_EXIT or EXPECT_DEATH, not directly in a test body.
 */
#include "common/safe_assert.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/stack_dump.h"
#include "common/string.h"
#include "common/trace_recorder_test_support.h"

// The assertion mode is read once per process, so every mode is tried in a
// child process: a death test in the "threadsafe" style re-executes this
// program, and the child sets the environment before its first assertion.
// The child checks what it saw and exits with 0, or prints what went wrong
// (shown by the parent on failure) and exits with 1.

namespace Common {
namespace {

// Converts one char to one UTF-16 unit, which matches what the event sink does for ASCII text.
// Keep expected texts ASCII: the sink goes through unsigned char, this does not.
String Widen(const std::string& text) { return String(text.begin(), text.end()); }

// A final line feed adds no empty element: "a\nb\n" gives two lines and "" gives none, so the size
// can be compared directly with the number of lines written.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Runs `action` with descriptor `fd` (1 or 2) redirected to a temporary file
// and returns what was written to it.
std::string Capture(int fd, const std::function<void()>& action) {
  // Text already buffered must leave through the old descriptor, or it would turn up in the
  // captured output.
  std::fflush(stdout);
  std::fflush(stderr);
  FILE* file = std::tmpfile();
  const int saved = dup(fd);
  dup2(fileno(file), fd);
  action();
  // Flushed again while `fd` still refers to the temporary file; text left in the buffer would
  // otherwise go to the restored descriptor and be missing from the result.
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(saved, fd);
  close(saved);
  std::string text;
  // The duplicated descriptor shares its file offset with `file`, so after the writes the position
  // is at the end and reading has to start over.
  std::rewind(file);
  for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(file);
  return text;
}

// Collects what a child finds wrong.
class Problems {
 public:
  // Records a failure and carries on, so one run reports every mismatch. Code that indexes into a
  // result therefore needs its own size check, even after an Expect on that size.
  void Expect(bool ok, const std::string& what) {
    if (!ok) text_ += what + "\n";
  }
  // Leaves with _Exit, so no destructors or exit handlers run in the child. Call it after Capture
  // has returned, when standard error is the parent's again.
  [[noreturn]] void Finish() const {
    std::fputs(text_.c_str(), stderr);
    std::_Exit(text_.empty() ? 0 : 1);
  }

 private:
  std::string text_;
};

// Has an effect only before the first assertion of the process, since the configuration is then
// fixed. A null argument removes the variable, so a value inherited from the caller's shell cannot
// influence the scenario.
void SetMode(const char* mode, const char* logFile = nullptr) {
  if (mode != nullptr) {
    setenv("VELDRIM_SAFE_ASSERT", mode, 1);
  } else {
    unsetenv("VELDRIM_SAFE_ASSERT");
  }
  if (logFile != nullptr) {
    setenv("VELDRIM_SAFE_ASSERT_LOGFILE", logFile, 1);
  } else {
    unsetenv("VELDRIM_SAFE_ASSERT_LOGFILE");
  }
}

constexpr char kExpression[] = "x == 1";
constexpr char kFile[] = "common/some_file";
constexpr int kLine = 7;
// Must agree with the three constants above and with the format string in SafeAssert.
constexpr char kMessage[] = "Assertion failed: x == 1, file common/some_file, line 7";

class SafeAssertTest : public ::testing::Test {
 protected:
  // GoogleTest restores its flags after each test, so the style is set again for each one.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

void DefaultModeScenario() {
  SetMode(nullptr);
  Problems problems;
  Testing::TraceRecorder recorder;
  bool result = false;

  const std::string log = Capture(2, [&] { result = SafeAssert(kExpression, kFile, kLine); });

  problems.Expect(result, "the assertion returned false");
  const auto lines = Lines(log);
  problems.Expect(lines.size() > 1 && lines[0] == kMessage, "log was:\n" + log);
  const auto records = recorder.Records();
  problems.Expect(records.size() == 2, "expected the message and the stack traced");
  for (const auto& record : records) {
    problems.Expect(record.kind == Testing::TraceRecord::kText && record.level == 5 &&
                        record.module == 0 && record.case_ == 27,
                    "a record was not level 5, module 0, case 27");
  }
  if (records.size() == 2 && lines.size() > 1) {
    problems.Expect(records[0].text == Widen(kMessage), "wrong traced message");
    std::string stack;
    // Rebuilds the traced form of the stack: line feeds between lines but none at the end. Logged
    // lines {message, A, B} give "A\nB".
    for (size_t i = 1; i < lines.size(); ++i) stack += (i > 1 ? "\n" : "") + lines[i];
    problems.Expect(records[1].text == Widen(stack),
                    "the traced stack differs from the logged stack lines");
  }
  problems.Finish();
}

TEST_F(SafeAssertTest, ByDefaultTheMessageAndStackAreLoggedToStandardErrorAndTraced) {
  EXPECT_EXIT(DefaultModeScenario(), ::testing::ExitedWithCode(0), "");
}

bool CollectLine(uint32_t, const char* line, void* context) {
  static_cast<std::vector<std::string>*>(context)->push_back(line);
  return true;
}

// Asserts, then dumps the stack directly from the same function: the
// assertion's lines from frame 2 on start at this function, so apart from
// this function's own line they equal the direct dump's lines from frame 2.
[[gnu::noinline]] void AssertThenDump(std::vector<std::string>& direct) {
  SafeAssert(kExpression, kFile, kLine);
  // The limit of 32 equals the one SafeAssert uses, so both walks are cut at the same depth.
  StackDump({32, &CollectLine, &direct});
}

void LogStackToStdoutScenario() {
  SetMode("log stack", "stdout");
  Problems problems;
  Testing::TraceRecorder recorder;
  std::vector<std::string> direct;
  std::string errors;

  // Standard error is captured inside the capture of standard output, so each stream ends up in
  // its own string and a line sent to the wrong one is noticed.
  const std::string out = Capture(1, [&] { errors = Capture(2, [&] { AssertThenDump(direct); }); });

  const auto lines = Lines(out);
  problems.Expect(errors.empty(), "standard error got:\n" + errors);
  problems.Expect(recorder.Records().empty(), "something was traced");
  problems.Expect(lines.size() >= 3 && lines[0] == kMessage, "standard output was:\n" + out);
  // The assertion's walk is one frame deeper than the direct one, so a direct depth below 32
  // ensures that neither walk was cut short.
  problems.Expect(direct.size() >= 3 && direct.size() < 32, "unexpected direct stack depth");
  if (lines.size() >= 3 && direct.size() >= 3) {
    const std::vector<std::string> stack(lines.begin() + 1, lines.end());
    // With 10 direct lines the assertion's walk has 11 frames; leaving out StackDump and
    // SafeAssert makes 9 logged lines, and 9 + 1 == 10.
    problems.Expect(stack.size() + 1 == direct.size(), "the assertion did not skip two frames");
    const std::vector<std::string> callers(stack.begin() + 1, stack.end());
    const std::vector<std::string> directCallers(direct.begin() + 2, direct.end());
    problems.Expect(callers == directCallers, "the callers' frames differ:\n" + out);
  }
  problems.Finish();
}

TEST_F(SafeAssertTest, LogAndStackToStdoutWriteTheMessageAndFramesFromTwoOnAndTraceNothing) {
  EXPECT_EXIT(LogStackToStdoutScenario(), ::testing::ExitedWithCode(0), "");
}

// The abort scenario checks, in its SIGABRT handler, that nothing was logged
// or traced before the abort, and exits with kAbortedCleanly if so.
constexpr int kAbortedCleanly = 3;
// Globals, because a signal handler receives nothing but the signal number. Both are set before
// the handler is installed.
Testing::TraceRecorder* abortRecorder = nullptr;
int abortLogDescriptor = -1;

// Exit codes tell the outcomes apart: 3 for a silent abort, 4 if something was logged or traced
// first, and 5, from AbortScenario, if the assertion returned.
void OnAbort(int) {
  struct stat written {};
  fstat(abortLogDescriptor, &written);
  const bool clean = written.st_size == 0 && abortRecorder->Records().empty();
  std::_Exit(clean ? kAbortedCleanly : 4);
}

void AbortScenario(const char* mode) {
  SetMode(mode);
  abortRecorder = new Testing::TraceRecorder;
  FILE* log = std::tmpfile();
  abortLogDescriptor = fileno(log);
  dup2(abortLogDescriptor, 2);
  signal(SIGABRT, &OnAbort);

  SafeAssert(kExpression, kFile, kLine);
  std::_Exit(5);  // did not abort
}

// All three spellings are read in base 16 as 0x20, the abort flag alone. With neither the log nor
// the event flag set, nothing may be reported.
TEST_F(SafeAssertTest, AHexadecimalAbortModeAbortsWithoutLoggingOrTracing) {
  for (const char* mode : {"0x20", "0X20", "20"}) {
    SCOPED_TRACE(mode);
    EXPECT_EXIT(AbortScenario(mode), ::testing::ExitedWithCode(kAbortedCleanly), "");
  }
}

TEST_F(SafeAssertTest, TheAbortWordAbortsAfterReporting) {
  EXPECT_DEATH(
      {
        SetMode("abort log");
        SafeAssert(kExpression, kFile, kLine);
      },
      "Assertion failed: x == 1, file common/some_file, line 7");
}

TEST_F(SafeAssertTest, ABufferedLogTargetIsFlushedBeforeTheAbort) {
  // The death test matches only standard error, hence the dup2. An abort does not write out stdio
  // buffers, so the message arrives only because SafeAssert flushes its target first.
  EXPECT_DEATH(
      {
        SetMode("log abort", "stdout");
        dup2(2, 1);  // standard output, fully buffered now, reaches the parent
        SafeAssert(kExpression, kFile, kLine);
      },
      "Assertion failed: x == 1, file common/some_file, line 7");
}

// Asserts in `mode` with standard error captured and checks the outcome.
void OutputScenario(const char* mode, bool expectedResult, int expectedLogLines,
                    size_t expectedRecords) {
  SetMode(mode);
  Problems problems;
  Testing::TraceRecorder recorder;
  // Starts as the opposite of the expected value, so the check fails if the assertion never
  // assigns it.
  bool result = !expectedResult;

  const std::string log = Capture(2, [&] { result = SafeAssert(kExpression, kFile, kLine); });

  problems.Expect(result == expectedResult, "wrong result");
  const auto lines = Lines(log);
  if (expectedLogLines >= 0) {
    problems.Expect(lines.size() == static_cast<size_t>(expectedLogLines), "log was:\n" + log);
  } else {
    problems.Expect(lines.size() > 1, "no stack lines were logged:\n" + log);
  }
  if (!lines.empty()) problems.Expect(lines[0] == kMessage, "wrong logged message");
  const auto records = recorder.Records();
  problems.Expect(records.size() == expectedRecords,
                  "traced " + std::to_string(records.size()) + " records");
  if (!records.empty()) problems.Expect(records[0].text == Widen(kMessage), "wrong trace");
  problems.Finish();
}

// A mode counts as a number only if it is parsed to its end: "bogus" begins with the hexadecimal
// digit b but stops at o, so it is read as words. "C" is 0x04 + 0x08, log and event. In "log 0x"
// the number parse fails, and the word "0x" then makes the mode ignore assertions. "debug stack"
// walks the stack but selects no output, so nothing is written.
TEST_F(SafeAssertTest, EachModeWritesAndTracesWhatItSelects) {
  constexpr int kStackLines = -1;  // the message and at least one frame
  const struct {
    const char* mode;
    bool result;
    int logLines;
    size_t records;
  } kCases[] = {
      {"log", true, 1, 0},
      {"event", true, 0, 1},
      {"event stack", true, 0, 2},
      {"log stack", true, kStackLines, 0},
      {"log event", true, 1, 1},
      {"  log   event ", true, 1, 1},
      {"0xC", true, 1, 1},
      {"C", true, 1, 1},
      {"debug stack", true, 0, 0},
      {"stack", true, 0, 0},
      {"break", true, 0, 0},   // no debugger attached: returns normally
      {"msgbox", true, 0, 0},  // likewise
      {"0x11", true, 0, 0},
      {"log bogus", false, 0, 0},  // an unknown word ignores assertions
      {"bogus", false, 0, 0},
      {"0", false, 0, 0},   // not a nonzero number, and not a mode word
      {"-1", false, 0, 0},  // all bits set
      {"log 0x", false, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string("mode \"") + c.mode + "\"");
    EXPECT_EXIT(OutputScenario(c.mode, c.result, c.logLines, c.records),
                ::testing::ExitedWithCode(0), "");
  }
}

void LogFileScenario(const std::string& path, const std::string& expectedFile,
                     int expectedStderrLines) {
  SetMode("log", path.c_str());
  Problems problems;

  const std::string errors = Capture(2, [] { SafeAssert(kExpression, kFile, kLine); });

  // The child's log stream is still open here. The line is already in the file because SafeAssert
  // flushes the target before it returns.
  std::ifstream file(path);
  const std::string content((std::istreambuf_iterator<char>(file)), {});
  problems.Expect(content == expectedFile, "the file holds:\n" + content);
  problems.Expect(Lines(errors).size() == static_cast<size_t>(expectedStderrLines),
                  "standard error got:\n" + errors);
  problems.Finish();
}

TEST_F(SafeAssertTest, ALogFileIsAppendedToAndAnUnopenableOneLeavesStandardError) {
  // The re-executed child runs this body again, so it builds a path from its own process id and
  // writes its own "before" line ahead of the scenario.
  const std::string path = ::testing::TempDir() + "safe_assert_log_" + std::to_string(getpid());
  { std::ofstream(path) << "before\n"; }

  EXPECT_EXIT(LogFileScenario(path, std::string("before\n") + kMessage + "\n", 0),
              ::testing::ExitedWithCode(0), "");
  // The path cannot be opened for reading either, so the content is empty, and the message stays
  // on standard error.
  EXPECT_EXIT(LogFileScenario("/nonexistent-dir/log", "", 1), ::testing::ExitedWithCode(0), "");
  std::remove(path.c_str());
}

void MessageScenario(const char* expression, const String& expected) {
  SetMode("event");
  Problems problems;
  Testing::TraceRecorder recorder;

  SafeAssert(expression, "f", 3);

  const auto records = recorder.Records();
  problems.Expect(records.size() == 1 && records[0].text == expected, "wrong message");
  problems.Finish();
}

TEST_F(SafeAssertTest, ANullExpressionAndAnOverlongMessageAreReportedSafely) {
  EXPECT_EXIT(MessageScenario(nullptr, u"Assertion failed: (null), file f, line 3"),
              ::testing::ExitedWithCode(0), "");

  // The message buffer holds 540 bytes: the text is cut to 539 characters.
  const std::string expression(1000, 'e');
  // The prefix takes 18 characters, so 521 of the 1000 e's fit into 539 and the file and line
  // parts are lost.
  const std::string full = "Assertion failed: " + expression + ", file f, line 3";
  EXPECT_EXIT(MessageScenario(expression.c_str(), Widen(full.substr(0, 539))),
              ::testing::ExitedWithCode(0), "");
}

void ThreadsScenario() {
  SetMode("event");
  Problems problems;
  Testing::TraceRecorder recorder;
  constexpr int kThreads = 4;

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] { SafeAssert(kExpression, kFile, kLine); });
  }
  // Joining first ensures that all four assertions have finished before the records are counted.
  for (auto& thread : threads) thread.join();

  problems.Expect(recorder.Records().size() == kThreads, "not every assertion was traced");
  problems.Finish();
}

TEST_F(SafeAssertTest, FirstAssertionsOnSeveralThreadsReadTheConfigurationOnce) {
  EXPECT_EXIT(ThreadsScenario(), ::testing::ExitedWithCode(0), "");
}

TEST(IsDebuggerAttachedTest, IsFalseWithoutATracerAndTrueUnderOne) {
  EXPECT_FALSE(IsDebuggerAttached());

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // PTRACE_TRACEME makes the parent the tracer, which gives the child a nonzero TracerPid. Exit
    // code 2 is kept for a refused request, so that the parent skips the test instead of failing
    // it.
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) std::_Exit(2);
    std::_Exit(IsDebuggerAttached() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "ptrace is not permitted here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a traced process was not seen as traced";
}

}  // namespace
}  // namespace Common
