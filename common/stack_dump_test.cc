/*
 * Checks the stack walk, the layout of its lines and the trace records made from them. The walk
 * tests go through DumpFrom, which gives StackDump the Collect sink with a Walk as its context;
 * Collect fills the Walk and decides whether to go on, and the test then inspects what was
 * gathered. Split takes a formatted line apart again for the layout tests. The LogStack test reads
 * the records kept by a trace recorder instead.
 */
#include "common/stack_dump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/string.h"
#include "common/trace_recorder_test_support.h"

// This program is linked with exported symbols, so that backtrace_symbols
// names its functions (the add-on's own functions are hidden and appear as
// module(+offset) lines).

namespace StackProbe {

struct Walk {
  std::vector<uint32_t> indexes;
  std::vector<std::string> lines;
  // The number of frames after which Collect ends the walk; the default is far above the frame
  // limits used here, so it never cuts a walk short.
  uint32_t stopAfter = UINT32_MAX;
};

bool Collect(uint32_t index, const char* line, void* context) {
  auto& walk = *static_cast<Walk*>(context);
  walk.indexes.push_back(index);
  // StackDump formats each frame into the same buffer, so the text is copied here.
  walk.lines.push_back(line);
  // With stopAfter at 2, the first call sees a size of 1 and goes on; the second sees 2 and
  // returns false.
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

  // StackDump, DumpFrom and the test body are on the stack at the least.
  ASSERT_GE(walk.indexes.size(), 3u);
  EXPECT_LE(walk.indexes.size(), 32u);
  for (uint32_t i = 0; i < walk.indexes.size(); ++i) {
    EXPECT_EQ(walk.indexes[i], i);
    EXPECT_FALSE(walk.lines[i].empty());
    EXPECT_LT(walk.lines[i].size(), 4096u);
  }
}

TEST(StackDumpTest, TheMaximumLimitsTheFramesAndZeroGivesNone) {
  // For 0 StackDump returns before walking; for 1 and 3 it collects up to four spare frames more
  // and has to cut the count back.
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

// Splits a formatted line "<module> ( <function> <sep> <offset>) <rest>"
// at its fixed separators; false if the layout is not there.
struct Columns {
  std::string module, function, separator, offset, rest;
};

bool Split(const std::string& line, Columns& columns) {
  // The narrowest line has 30 + 3 + 40 + 4 + 6 + 2 = 85 characters, with nothing in the rest.
  if (line.size() < 30 + 3 + 40 + 4 + 6 + 2) return false;
  const size_t open = line.find(" ( ", 30 - 1);
  if (open == std::string::npos || open < 30) return false;
  const size_t withOffset = line.find("  + ", open + 3 + 40 - 1);
  const size_t withoutOffset = line.find("    ", open + 3 + 40 - 1);
  // npos is the largest size_t, so the minimum is the separator that was found, or the earlier of
  // two.
  const size_t separator = std::min(withOffset, withoutOffset);
  if (separator == std::string::npos) return false;
  const size_t close = line.find(") ", separator + 4 + 6 - 1);
  if (close == std::string::npos) return false;
  columns.module = line.substr(0, open);
  columns.function = line.substr(open + 3, separator - open - 3);
  columns.separator = line.substr(separator, 4);
  columns.offset = line.substr(separator + 4, close - separator - 4);
  columns.rest = line.substr(close + 2);
  return true;
}

std::string TrimRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

TEST(StackDumpTest, ANamedFrameIsSplitPaddedAndDemangled) {
  Walk walk;

  StackProbe::DumpFrom(walk, 32);

  ASSERT_GE(walk.lines.size(), 2u);
  Columns columns;
  ASSERT_TRUE(Split(walk.lines[1], columns)) << walk.lines[1];
  EXPECT_GE(columns.module.size(), 30u);
  EXPECT_NE(columns.module.find("stack_dump_test"), std::string::npos) << columns.module;
  // This name has 53 characters, more than the 40 of its column: padding widens short names but
  // does not cut long ones.
  EXPECT_EQ(TrimRight(columns.function), "StackProbe::DumpFrom(StackProbe::Walk&, unsigned int)");
  EXPECT_EQ(columns.separator, "  + ");
  EXPECT_GE(columns.offset.size(), 6u);
  EXPECT_EQ(TrimRight(columns.offset).substr(0, 2), "0x");
  // FormatFrame skips one space after the closing parenthesis and its format writes one back, so
  // the rest starts at the bracket.
  EXPECT_EQ(columns.rest.substr(0, 3), "[0x") << "the text after the symbol was not kept";
}

TEST(StackDumpTest, EveryFrameLineHasTheColumnLayout) {
  Walk walk;

  StackProbe::DumpFrom(walk, 32);

  // Symbol lines of an ELF object always have the module(function+offset)
  // form, so every frame is split into columns.
  for (const auto& line : walk.lines) {
    Columns columns;
    EXPECT_TRUE(Split(line, columns)) << line;
  }
}

TEST(StackDumpTest, LogStackTracesTheNameAndEveryFrameAtLevelTwo) {
  Testing::TraceRecorder recorder;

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
    // Record 0 is the heading, so record i holds frame i - 1.
    const std::string index = std::to_string(i - 1);
    const String prefix = u"Stack frame " + String(index.begin(), index.end()) + u": '";
    EXPECT_EQ(records[i].text.substr(0, prefix.size()), prefix);
    EXPECT_EQ(records[i].text.back(), u'\'');
  }
  // One heading and at most 32 frames.
  EXPECT_LE(records.size(), 33u);
}

}  // namespace
}  // namespace Common
