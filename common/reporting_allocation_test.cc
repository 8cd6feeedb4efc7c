// Tracing and safe assertions under the allocation-failure loop.
//
// An error traced through the logging binding reaches the host's logging
// library (the liblogging.so stand-in), which drops a record it has no
// memory for; nothing throws back into the tracing code. A safe assertion
// completes in every mode however its allocations fail: it never throws.
//
// The assertion mode is read once per process, so each mode runs in a child
// process (a death test in the "threadsafe" style re-executes this program);
// the child runs the loop and exits with 0 when it found nothing wrong.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/error.h"
#include "common/logging_bind.h"
#include "common/safe_assert.h"
#include "common/trace.h"
#include "host/logging/logging_control.h"
#include "tests/support/allocation_failure_loop_test_support.h"

namespace {

using Common::Error;
using Testing::AllocationFailureLoop;
using Testing::Outcome;

constexpr Common::LineTag kTag =
    Common::MakeLineTag("common/reporting_allocation_test", "Test", 31);

// Whether the stand-in kept a record since `dropped` was read, or dropped
// it as documented. Takes the kept records, so the store does not grow.
Outcome DeliveredOrDropped(size_t dropped) {
  const size_t kept = LoggingControl::TakeRecords().size();
  if (kept == 1) return Outcome::kCompleted;
  EXPECT_EQ(kept, 0u);
  EXPECT_EQ(LoggingControl::DroppedRecordCount(), dropped + 1)
      << "a record was lost without being dropped";
  return Outcome::kFailedAsDocumented;
}

TEST(TraceAllocationTest, AnErrorTracedThroughTheLoggingBinding) {
  LoggingControl::SetStandardErrorEcho(false);
  LoggingControl::TakeRecords();
  const Logging::Bind bind;
  Error error(0x024F0003, u"The counters a and b were not updated.", kTag);
  error.SetCause(Error(0x00F90005, "the cause", kTag));

  AllocationFailureLoop("TraceError through the logging binding").Run([&] {
    const size_t dropped = LoggingControl::DroppedRecordCount();
    Common::TraceError(4, error);
    return DeliveredOrDropped(dropped);
  });
}

struct Mode {
  const char* name;
  const char* value;  // VELDRIM_SAFE_ASSERT; null: unset
  bool reports;       // what SafeAssert returns
};

constexpr Mode kModes[] = {
    {"default", nullptr, true},
    {"log", "log", true},
    {"event", "event", true},
    {"log and stack", "log stack", true},
    {"event and stack", "event stack", true},
    {"debug and stack", "debug stack", true},
    {"every reporting word", "log event stack debug", true},
    {"hexadecimal default", "0x4E", true},
    {"break without a debugger", "break log", true},
    {"msgbox without a debugger", "msgbox event", true},
    {"ignored", "log bogus", false},
};

// Runs in the child: the loop over one assertion in `mode`, traced through
// the logging binding, logged to /dev/null (or, for the default mode, to a
// standard error that goes to /dev/null).
[[noreturn]] void AssertionLoopInChild(const Mode& mode) {
  if (mode.value != nullptr) {
    setenv("VELDRIM_SAFE_ASSERT", mode.value, 1);
  } else {
    unsetenv("VELDRIM_SAFE_ASSERT");
  }
  setenv("VELDRIM_SAFE_ASSERT_LOGFILE", "/dev/null", 1);
  const int devNull = open("/dev/null", O_WRONLY);
  dup2(devNull, 2);
  LoggingControl::SetStandardErrorEcho(false);
  const Logging::Bind bind;

  AllocationFailureLoop(std::string("SafeAssert, mode ") + mode.name)
      .TearDown([] { LoggingControl::TakeRecords(); })
      .Run([&] {
        EXPECT_EQ(Common::SafeAssert("counter != nullptr", "common/some_file", 12), mode.reports);
        return Outcome::kCompleted;
      });
  std::fflush(stdout);  // the loop's line, and what went wrong
  std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(SafeAssertAllocationTest, AnAssertionCompletesInEveryModeWhateverAllocationFails) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    EXPECT_EXIT(AssertionLoopInChild(mode), testing::ExitedWithCode(0), "");
  }
}

}  // namespace
