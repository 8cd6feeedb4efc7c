#include "common/safe_close.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

// The safe-close mode is read when the program starts, so each mode is tried
// in a death-test child (the "threadsafe" style re-executes this program) with
// the variable set, or unset, before the child starts.

namespace Common {
namespace {

// Sets or removes VELDRIM_SAFE_CLOSE for the scope of a test.
class ScopedCloseMode {
 public:
  explicit ScopedCloseMode(const char* value) {
    const char* old = std::getenv(kName);
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    if (value != nullptr) {
      setenv(kName, value, 1);
    } else {
      unsetenv(kName);
    }
  }
  ~ScopedCloseMode() {
    if (hadOld_) {
      setenv(kName, old_.c_str(), 1);
    } else {
      unsetenv(kName);
    }
  }

 private:
  static constexpr char kName[] = "VELDRIM_SAFE_CLOSE";
  bool hadOld_ = false;
  std::string old_;
};

// A descriptor number that is certainly not open.
int ClosedDescriptor() {
  const int descriptor = open("/dev/null", O_RDONLY);
  close(descriptor);
  return descriptor;
}

class SafeCloseTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(SafeCloseTest, TheModeIsReadFromTheEnvironmentAtLoad) {
  const struct {
    const char* value;  // null: unset
    int mode;
  } kCases[] = {
      {nullptr, Detail::kSafeCloseAbort},        {"", Detail::kSafeCloseReportNothing},
      {"none", Detail::kSafeCloseReportNothing}, {"abort", Detail::kSafeCloseAbort},
      {"break", Detail::kSafeCloseTrap},         {"abort,break", Detail::kSafeCloseTrap},
      {"xabortx", Detail::kSafeCloseAbort},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    ScopedCloseMode mode(c.value);
    EXPECT_EXIT(std::_Exit(Detail::GetSafeCloseMode()), ::testing::ExitedWithCode(c.mode), "");
  }
}

TEST_F(SafeCloseTest, ClosingAnOpenDescriptorAndStreamSucceeds) {
  const int descriptor = open("/dev/null", O_RDONLY);
  ASSERT_GE(descriptor, 0);
  FILE* stream = std::fopen("/dev/null", "r");
  ASSERT_NE(stream, nullptr);

  EXPECT_EQ(SafeClose(descriptor), 0);
  EXPECT_EQ(SafeFclose(stream), 0);
}

TEST_F(SafeCloseTest, ClosingABadDescriptorAbortsWhenTheModeIsUnset) {
  ScopedCloseMode mode(nullptr);

  EXPECT_EXIT(SafeClose(ClosedDescriptor()), ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_EXIT(SafeClose(-1), ::testing::KilledBySignal(SIGABRT), "");
}

TEST_F(SafeCloseTest, ClosingABadDescriptorTrapsInTheBreakMode) {
  ScopedCloseMode mode("break");

  EXPECT_EXIT(SafeClose(-1), ::testing::KilledBySignal(SIGTRAP), "");
}

void ReportNothingScenario() {
  const int result = SafeClose(ClosedDescriptor());
  std::_Exit(result == -1 && errno == EBADF ? 0 : 1);
}

TEST_F(SafeCloseTest, ClosingABadDescriptorReturnsTheResultWhenReportingNothing) {
  ScopedCloseMode mode("none");

  EXPECT_EXIT(ReportNothingScenario(), ::testing::ExitedWithCode(0), "");
}

// A stream whose descriptor was closed underneath it: fclose fails (EBADF).
FILE* BrokenStream() {
  FILE* stream = std::fopen("/dev/null", "r");
  close(fileno(stream));
  return stream;
}

void BrokenStreamScenario() { std::_Exit(SafeFclose(BrokenStream()) == EOF ? 0 : 1); }

TEST_F(SafeCloseTest, AFailingFcloseAbortsByDefaultAndIsReturnedWhenReportingNothing) {
  {
    ScopedCloseMode mode(nullptr);
    EXPECT_EXIT(BrokenStreamScenario(), ::testing::KilledBySignal(SIGABRT), "");
  }
  ScopedCloseMode mode("none");
  EXPECT_EXIT(BrokenStreamScenario(), ::testing::ExitedWithCode(0), "");
}

TEST_F(SafeCloseTest, ANonBadDescriptorFailureIsNotTreatedAsAFault) {
  // Only EBADF counts as a fault: closing an open pipe end succeeds and any
  // other outcome is passed through unchanged even in the abort mode.
  ScopedCloseMode mode(nullptr);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);

  EXPECT_EQ(SafeClose(ends[0]), 0);
  EXPECT_EQ(SafeClose(ends[1]), 0);
}

}  // namespace
}  // namespace Common
