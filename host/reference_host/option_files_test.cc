/*
 * Checks how CheckOptionFiles judges the paths in a WorkloadOptions: the text it returns, empty
 * when the options are accepted, and the exit code it leaves in the caller's variable. Each test
 * gets a fresh folder holding one empty folder "sub", so the expected messages are built from real
 * paths.
 */
#include "host/reference_host/option_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

class OptionFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X's, so this must be a writable array.
    char folder[] = "/tmp/option_files_test.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    ASSERT_EQ(mkdir((folder_ + "/sub").c_str(), 0700), 0);
  }
  void TearDown() override {
    // rmdir removes only an empty folder, so the inner one goes first.
    rmdir((folder_ + "/sub").c_str());
    rmdir(folder_.c_str());
  }
  std::string folder_;
};

TEST_F(OptionFilesTest, AMetricsPathThatCannotBeWrittenIsRefusedWithExitCode3) {
  struct Case {
    std::string path;
    std::string message;  // empty: accepted
  };
  const Case cases[] = {
      {folder_ + "/counters.prom", ""},
      {"counters.prom", ""},
      {folder_ + "/missing/counters.prom",
       "--metrics: the folder \"" + folder_ +
           "/missing\" cannot be used: No such file or directory"},
      {folder_ + "/sub", "--metrics: \"" + folder_ + "/sub\" is a folder, not a file"},
      {folder_ + "/sub/", "--metrics: \"" + folder_ + "/sub/\" names a folder, not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ReferenceHost::WorkloadOptions options;
    options.metricsPath = c.path;
    // Starts at 0, so an accepted path must leave it at 0.
    int exitCode = 0;
    EXPECT_EQ(ReferenceHost::CheckOptionFiles(options, exitCode), c.message);
    EXPECT_EQ(exitCode, c.message.empty() ? 0 : ReferenceHost::kExitBadFile);
  }
}

TEST_F(OptionFilesTest, ALibraryFolderWithoutTheAddonIsAWrongOption) {
  ReferenceHost::WorkloadOptions options;
  options.libraryFolder = folder_;
  int exitCode = 0;
  EXPECT_EQ(ReferenceHost::CheckOptionFiles(options, exitCode),
            "--library: no readable libcounter_service_addon.so in \"" + folder_ +
                "\": No such file or directory");
  EXPECT_EQ(exitCode, ReferenceHost::kExitBadOptions);
}

}  // namespace
