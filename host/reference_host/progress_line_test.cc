/*
 * Points ProgressLine at a temporary file instead of a terminal and compares the bytes it leaves
 * there. Each test reads the file only after the progress thread has been joined, by the
 * destructor or by Stop.
 */
#include "host/reference_host/progress_line.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

std::string Contents(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
    text.push_back(static_cast<char>(c));
  return text;
}

TEST(ProgressLineTest, ARunWithinTheDelayShowsNothing) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    // The destructor wakes the waiting thread, so the test does not last the hour.
    ReferenceHost::ProgressLine progress(out, 10, [] { return uint64_t{5}; },
                                         {.delay = std::chrono::hours(1)});
  }
  EXPECT_EQ(Contents(out), "");
  std::fclose(out);
}

TEST(ProgressLineTest, ALongerRunRewritesOneLineAndErasesItAtTheEnd) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  // Atomic because the progress thread raises it while the test thread polls it.
  std::atomic<int> asked{0};
  ReferenceHost::ProgressLine progress(
      out, 200,
      [&] {
        ++asked;
        return uint64_t{50};
      },
      {.delay = std::chrono::milliseconds(0), .interval = std::chrono::milliseconds(1)});
  // Waits for two lines, however slow the machine.
  while (asked.load() < 2) std::this_thread::yield();
  // The callback raises asked before its line is printed; the join in Stop makes sure the second
  // line is written before the file is read.
  progress.Stop();
  progress.Stop();
  const std::string text = Contents(out);
  const std::string line = "\r  progress: 50 of 200 calls (25%), ";
  ASSERT_EQ(text.compare(0, line.size(), line), 0) << text;
  EXPECT_NE(text.find(line, line.size()), std::string::npos) << "the line is rewritten in place";
  EXPECT_EQ(text.find('\n'), std::string::npos) << "never a new line";
  EXPECT_EQ(text.substr(text.size() - 4), "\r\x1B[K") << "erased at the end";
  std::fclose(out);
}

}  // namespace
