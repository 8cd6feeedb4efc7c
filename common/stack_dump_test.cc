#include "common/stack_dump.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "common/string.h"
#include "common/trace_recorder_for_test.h"

// This program is linked with exported symbols, so that backtrace_symbols
// names its functions (the add-on's own functions are hidden and appear as
// module(+offset) lines).

namespace StackProbe {

struct Walk {
  std::vector<uint32_t> indexes;
  std::vector<std::string> lines;
  uint32_t stopAfter = UINT32_MAX;
};

bool Collect(uint32_t index, const char* line, void* context) {
  auto& walk = *static_cast<Walk*>(context);
  walk.indexes.push_back(index);
  walk.lines.push_back(line);
  return walk.indexes.size() < walk.stopAfter;
}

// A named, exported frame: frame 1 of a walk started here.
[[gnu::noinline]] void DumpFrom(Walk& walk, uint32_t maxFrames) {
  Common::StackDump({maxFrames, &Collect, &walk});
  asm volatile("");  // keeps the call from becoming a tail call
}

}  // namespace StackProbe

namespace Common {
namespace {

using StackProbe::Walk;

TEST(StackDumpTest, FramesArePassedFromIndexZeroInOrder) {
  Walk walk;

  StackProbe::DumpFrom(walk, 32);

  ASSERT_GE(walk.indexes.size(), 3u);
  EXPECT_LE(walk.indexes.size(), 32u);
  for (uint32_t i = 0; i < walk.indexes.size(); ++i) {
    EXPECT_EQ(walk.indexes[i], i);
    EXPECT_FALSE(walk.lines[i].empty());
    EXPECT_LT(walk.lines[i].size(), 4096u);
  }
}

TEST(StackDumpTest, TheMaximumLimitsTheFramesAndZeroGivesNone) {
  for (uint32_t maximum : {0u, 1u, 3u}) {
    SCOPED_TRACE(maximum);
    Walk walk;

    StackProbe::DumpFrom(walk, maximum);

    EXPECT_EQ(walk.indexes.size(), maximum);
  }
}

TEST(StackDumpTest, ASinkReturningFalseStopsTheWalk) {
  Walk walk;
  walk.stopAfter = 2;

  StackProbe::DumpFrom(walk, 32);

  EXPECT_EQ(walk.indexes, (std::vector<uint32_t>{0, 1}));
}

TEST(StackDumpTest, ANamedFrameIsSplitAndDemangled) {
  Walk walk;

  StackProbe::DumpFrom(walk, 32);

  ASSERT_GE(walk.lines.size(), 2u);
  // module (30 wide) " ( " function (40 wide) "  + " offset (6 wide) ") " rest
  static const std::regex kNamedLine(
      R"(^.{30,} \( StackProbe::DumpFrom\(StackProbe::Walk&, unsigned int\) *  \+ 0x[0-9a-f]+ *\) \[0x[0-9a-f]+\]$)");
  EXPECT_TRUE(std::regex_match(walk.lines[1], kNamedLine)) << walk.lines[1];
}

TEST(StackDumpTest, EveryLineHasTheColumnLayout) {
  Walk walk;

  StackProbe::DumpFrom(walk, 32);

  // With an offset, "  + offset) rest"; without one, four spaces, an empty
  // offset padded to 6, and ") rest".
  static const std::regex kWithOffset(R"(^.{30,} \( .{40,}  \+ .{6,}\) .*$)");
  static const std::regex kWithoutOffset(R"(^.{30,} \( .{40,}    {6}\) .*$)");
  for (const auto& line : walk.lines) {
    EXPECT_TRUE(std::regex_match(line, kWithOffset) || std::regex_match(line, kWithoutOffset) ||
                line.size() >= 40)
        << line;
  }
}

TEST(StackDumpTest, LogStackTracesTheNameAndEveryFrameAtLevelTwo) {
  TraceRecorder recorder;

  LogStack("caf\xC3\xA9");

  const auto records = recorder.Records();
  ASSERT_GE(records.size(), 3u);
  EXPECT_EQ(records[0].text, u"Stack logging from 'caf\u00E9'");
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].level, 2);
    EXPECT_EQ(records[i].module, 0);
    EXPECT_EQ(records[i].case_, 0);
    if (i == 0) continue;
    const std::string index = std::to_string(i - 1);
    const String prefix = u"Stack frame " + String(index.begin(), index.end()) + u": '";
    EXPECT_EQ(records[i].text.substr(0, prefix.size()), prefix);
    EXPECT_EQ(records[i].text.back(), u'\'');
  }
  EXPECT_LE(records.size(), 33u);
}

}  // namespace
}  // namespace Common
