#include "host/logging/logging_control.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.h"
#include "common/runtime/host_libraries.h"

namespace {

using LoggingControl::Record;
using LoggingControl::RecordKind;

constexpr char kFile[] = "host/logging/logging_control_test";
constexpr Common::LineTag kTag = Common::MakeLineTag(kFile, "Test", 7);

// Quiet echo and an empty store for each test, restored afterwards.
class LoggingControlTest : public ::testing::Test {
 protected:
  // The echo goes off first so that tracing in the test body stays out of the test output. The
  // result of TakeRecords is dropped on purpose: the call is made only to empty the store, without
  // which the exact record counts below could include earlier records.
  void SetUp() override {
    LoggingControl::SetStandardErrorEcho(false);
    LoggingControl::TakeRecords();
  }
  void TearDown() override {
    // Matters most when a failed ASSERT leaves a test early: its sink captures locals of the test
    // body by reference, and a later trace would call it after they are gone.
    LoggingControl::SetSink({});
    LoggingControl::SetStandardErrorEcho(true);
    LoggingControl::TakeRecords();
  }

  const LoggingTracer* tracer_ = Logging_GetTracer();
};

TEST_F(LoggingControlTest, TheTracerIsOneStaticTable) {
  ASSERT_NE(tracer_, nullptr);
  EXPECT_EQ(Logging_GetTracer(), tracer_);
  EXPECT_NE(tracer_->TraceText, nullptr);
  EXPECT_NE(tracer_->TraceTextEx, nullptr);
  EXPECT_NE(tracer_->TraceError, nullptr);
}

TEST_F(LoggingControlTest, TextRecordsKeepTheirFields) {
  // Only the address is used: the record carries the context pointer through unchanged.
  int context = 0;
  tracer_->TraceText(tracer_, &context, 5, 0, 27, u"assertion failed");
  // Pairs a null text with the largest 16-bit case, so a narrowed or sign-extended field would
  // show.
  tracer_->TraceText(tracer_, nullptr, 2, 0x1234, 0xFFFF, nullptr);

  const std::vector<Record> records = LoggingControl::TakeRecords();

  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].kind, RecordKind::kText);
  EXPECT_EQ(records[0].context, &context);
  EXPECT_EQ(records[0].level, 5);
  EXPECT_EQ(records[0].module, 0);
  EXPECT_EQ(records[0].case_, 27);
  EXPECT_EQ(records[0].text, u"assertion failed");
  EXPECT_EQ(records[1].module, 0x1234);
  EXPECT_EQ(records[1].case_, 0xFFFF);
  EXPECT_EQ(records[1].text, u"") << "a null text reads as empty";
  EXPECT_TRUE(LoggingControl::TakeRecords().empty()) << "records were not moved out";
}

TEST_F(LoggingControlTest, ExtendedTextRecordsPassTheValuesThrough) {
  // Both values have their top bit set. The 64-bit one is printed as 16 hex digits and the 32-bit
  // one as unsigned decimal, so a signed conversion would print -1 instead of 4294967295.
  tracer_->TraceTextEx(tracer_, nullptr, 3, 0x00F9, 4, u"job", 0x8000000000000001ull, 0xFFFFFFFFu);

  const std::vector<Record> records = LoggingControl::TakeRecords();

  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, RecordKind::kExtendedText);
  EXPECT_EQ(records[0].value64, 0x8000000000000001ull);
  EXPECT_EQ(records[0].value32, 0xFFFFFFFFu);
  EXPECT_EQ(LoggingControl::FormatRecordLine(records[0]),
            "trace L3 00F9:0004 text \"job\" 0x8000000000000001 4294967295");
}

TEST_F(LoggingControlTest, ErrorRecordsCarryTheWholeCauseChain) {
  Common::Error error(0x024F0003, u"The counter service could not update the counters a, b.", kTag);
  Common::Error cause(0x00FA0001, "type mismatch", kTag);
  // The chain is built from the inside out: the cause gets its own cause before it is attached to
  // the outer error, giving 0x024F0003, 0x00FA0001, 0x00F90002 in that order.
  cause.SetCause(Common::Error(0x00F90002, kTag));
  error.SetCause(cause);

  tracer_->TraceError(tracer_, nullptr, 4, &error);
  const std::vector<Record> records = LoggingControl::TakeRecords();

  ASSERT_EQ(records.size(), 1u);
  const Record& record = records[0];
  EXPECT_EQ(record.kind, RecordKind::kError);
  EXPECT_EQ(record.level, 4);
  // Module and case come from the first node alone: 0x024F0003 splits into 0x024F (upper 16 bits)
  // and 3 (lower 16 bits).
  EXPECT_EQ(record.module, 0x024F);
  EXPECT_EQ(record.case_, 3);
  ASSERT_EQ(record.chain.size(), 3u);
  EXPECT_EQ(record.chain[0].code, 0x024F0003u);
  EXPECT_EQ(record.chain[0].message, u"The counter service could not update the counters a, b.");
  EXPECT_EQ(record.chain[1].code, 0x00FA0001u);
  EXPECT_EQ(record.chain[1].message, u"type mismatch");
  EXPECT_EQ(record.chain[2].code, 0x00F90002u);
  // A node made without a message still takes its place in the chain, and the line shows it as an
  // empty pair of quotes.
  EXPECT_EQ(record.chain[2].message, u"");
  EXPECT_EQ(LoggingControl::FormatRecordLine(record),
            "trace L4 024F:0003 error 0x024F0003 \"The counter service could not update the "
            "counters a, b.\""
            " <- 0x00FA0001 \"type mismatch\" <- 0x00F90002 \"\"");
}

TEST_F(LoggingControlTest, ErrorRecordsOfSuccessHaveNoChain) {
  tracer_->TraceError(tracer_, nullptr, 1, &Common::Success);
  // A null error pointer takes the same path as Success: neither yields a node, so module and case
  // stay 0 and the chain stays empty.
  tracer_->TraceError(tracer_, nullptr, 1, nullptr);

  const std::vector<Record> records = LoggingControl::TakeRecords();

  ASSERT_EQ(records.size(), 2u);
  for (const Record& record : records) {
    EXPECT_TRUE(record.chain.empty());
    EXPECT_EQ(record.module, 0);
    EXPECT_EQ(LoggingControl::FormatRecordLine(record), "trace L1 0000:0000 error success");
  }
}

TEST_F(LoggingControlTest, LinesEscapeControlsAndConvertToUtf8) {
  struct Case {
    const char* name;
    std::u16string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"line ends", u"a\nb\r\tc", "\"a\\nb\\r\\tc\""},
      {"quotes and backslashes", u"say \"x\\y\"", "\"say \\\"x\\\\y\\\"\""},
      {"other controls", u"\x01\x7F", "\"\\x01\\x7F\""},
      {"two-byte", u"Z\u00E4hler", "\"Z\xC3\xA4hler\""},
      {"three-byte", u"\u20AC", "\"\xE2\x82\xAC\""},
      {"surrogate pair", u"\U0001F600", "\"\xF0\x9F\x98\x80\""},
      {"lone high surrogate", std::u16string(1, char16_t{0xD800}) + u"x", "\"\xEF\xBF\xBDx\""},
      {"lone low surrogate", std::u16string(1, char16_t{0xDC00}), "\"\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record record;
    record.level = 2;
    record.text = c.text;
    EXPECT_EQ(LoggingControl::FormatRecordLine(record), "trace L2 0000:0000 text " + c.quoted);
  }
}

TEST_F(LoggingControlTest, ErrorRecordsCarryTheLineTagOfEachNode) {
  constexpr Common::LineTag kCauseTag = Common::MakeLineTag("common/async/job_control", "Run", 112);
  Common::Error error(0x024F0003, "outer", kTag);
  error.SetCause(Common::Error(0x00F90002, kCauseTag));

  tracer_->TraceError(tracer_, nullptr, 4, &error);
  const std::vector<Record> records = LoggingControl::TakeRecords();

  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(records[0].chain.size(), 2u);
  EXPECT_EQ(records[0].chain[1].file, "common/async/job_control");
  EXPECT_EQ(records[0].chain[1].function, "Run");
  EXPECT_EQ(records[0].chain[1].line, 112u);
  // The tag code is compared with the tag's own field, so the test does not depend on how
  // MakeLineTag computes it.
  EXPECT_EQ(records[0].chain[1].tagCode, kCauseTag.code);
  EXPECT_EQ(LoggingControl::FormatRecordLine(records[0], {.tags = true}),
            "trace L4 024F:0003 error 0x024F0003 \"outer\" @ " + std::string(kFile) +
                ":Test:7 <- 0x00F90002 \"\" @ common/async/job_control:Run:112");
  EXPECT_EQ(LoggingControl::FormatRecordLine(records[0]).find('@'), std::string::npos)
      << "the plain line carries no tags";
}

// With a bound of 64, the 25-byte head and the closing quote leave 38 bytes for message and note.
// A hundred "a" keep 20, since the note " ...[80 bytes cut]" takes 18. A hundred line ends escape
// to 200 bytes; the note then takes 19, and of the 19 left only 18 are used, because a tenth
// two-byte escape would be split.
TEST_F(LoggingControlTest, BoundedLinesAreCutAtACharacterWithTheCountOfWhatWasCut) {
  struct Case {
    const char* name;
    std::u16string text;
    size_t maxBytes;
    std::string line;
  };
  // "trace L2 0000:0000 text \"" is 25 bytes.
  const Case cases[] = {
      {"short enough", u"abc", 64, "trace L2 0000:0000 text \"abc\""},
      {"no bound", std::u16string(300, u'a'), 0,
       "trace L2 0000:0000 text \"" + std::string(300, 'a') + "\""},
      {"cut inside the quotes", std::u16string(100, u'a'), 64,
       "trace L2 0000:0000 text \"" + std::string(20, 'a') + " ...[80 bytes cut]\""},
      {"never inside an escape", std::u16string(100, u'\n'), 64,
       "trace L2 0000:0000 text \"" + std::string("\\n\\n\\n\\n\\n\\n\\n\\n\\n") +
           " ...[182 bytes cut]\""},
      {"never inside a long escape", std::u16string(100, u'\u202E'), 64,
       "trace L2 0000:0000 text \"" + std::string("\\u{202E}\\u{202E}") + " ...[784 bytes cut]\""},
      {"never inside a character", std::u16string(100, u'\u20AC'), 64,
       "trace L2 0000:0000 text \"" +
           std::string("\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC") +
           " ...[282 bytes cut]\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record record;
    record.level = 2;
    record.text = c.text;
    const std::string line = LoggingControl::FormatRecordLine(record, {.maxBytes = c.maxBytes});
    EXPECT_EQ(line, c.line);
    // A bound of 0 means no bound, so the size check would fail for that case.
    if (c.maxBytes != 0) {
      EXPECT_LE(line.size(), c.maxBytes);
    }
  }
}

// A bounded line of an error chain keeps every node's code and line tag and
// shares the room among the messages, so the cause's message (a refused
// name's reason) shows as well as the first one.
TEST_F(LoggingControlTest, BoundedErrorLinesCutTheMessagesAndKeepEveryCodeAndTag) {
  // The fixed pieces take 147 of the 240 bytes, leaving 93 for messages. "short cause" needs 11
  // and stays whole; the other two get 41 each: 23 "u" plus an 18-byte note, and 22 "r" plus a
  // 19-byte note. The line comes to exactly 240 bytes.
  Record record;
  record.kind = RecordKind::kError;
  record.level = 4;
  record.module = 0x024F;
  record.case_ = 3;
  record.chain.push_back(
      {0x024F0003, std::u16string(120, u'u'), 1, "statistics/host", "Update", 143});
  record.chain.push_back({0x024F0007, u"short cause", 2, "statistics/name", "Check", 61});
  record.chain.push_back({0x00F90002, std::u16string(300, u'r'), 3, "common/job", "Run", 7});
  const std::string line =
      LoggingControl::FormatRecordLine(record, {.tags = true, .maxBytes = 240});

  EXPECT_EQ(line,
            "trace L4 024F:0003 error 0x024F0003 \"" + std::string(23, 'u') +
                " ...[97 bytes cut]\" @ statistics/host:Update:143 <- 0x024F0007 \"short cause\" @ "
                "statistics/name:Check:61 <- 0x00F90002 \"" +
                std::string(22, 'r') + " ...[278 bytes cut]\" @ common/job:Run:7");
  EXPECT_LE(line.size(), 240u);
}

// Characters that change how a line displays are escaped in trace lines.
TEST_F(LoggingControlTest, LayoutControlsInTextsAreEscaped) {
  Record record;
  record.level = 2;
  // The code point is padded to at least four hex digits, so U+0085 gives 0085 while the tag
  // character gives five digits. The final U+00E9 lies outside the escaped ranges and must come
  // through as plain UTF-8.
  record.text = u"a\u202Eb\u200Bc\u0085d\u2028e\uFEFFf\U000E0041g\u00E9";
  EXPECT_EQ(LoggingControl::FormatRecordLine(record),
            "trace L2 0000:0000 text \"a\\u{202E}b\\u{200B}c\\u{0085}d\\u{2028}e\\u{FEFF}f"
            "\\u{E0041}g\xC3\xA9\"");
}

TEST_F(LoggingControlTest, TheEchoWritesOneLinePerRecord) {
  LoggingControl::SetStandardErrorEcho(true);
  ::testing::internal::CaptureStderr();
  // The line end inside the text must appear escaped, leaving the one that closes the record as
  // the only real one in the captured output.
  tracer_->TraceText(tracer_, nullptr, 5, 0, 27, u"first\nsecond");
  LoggingControl::SetStandardErrorEcho(false);
  tracer_->TraceText(tracer_, nullptr, 5, 0, 27, u"not echoed");

  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "trace L5 0000:001B text \"first\\nsecond\"\n");
  EXPECT_EQ(LoggingControl::TakeRecords().size(), 2u) << "the echo switch must not drop records";
}

TEST_F(LoggingControlTest, TheSinkSeesEachRecordUntilRemoved) {
  std::vector<std::u16string> seen;
  // The sink runs inside the trace call on the tracing thread, so `seen` needs no lock here.
  LoggingControl::SetSink([&seen](const Record& record) { seen.push_back(record.text); });
  tracer_->TraceText(tracer_, nullptr, 2, 0, 1, u"one");
  tracer_->TraceTextEx(tracer_, nullptr, 2, 0, 1, u"two", 0, 0);

  LoggingControl::SetSink({});
  tracer_->TraceText(tracer_, nullptr, 2, 0, 1, u"three");

  EXPECT_EQ(seen, (std::vector<std::u16string>{u"one", u"two"}));
  // Removing the sink does not affect keeping: the third record reaches the store though no sink
  // saw it.
  EXPECT_EQ(LoggingControl::TakeRecords().size(), 3u);
}

TEST_F(LoggingControlTest, RecordsFromSeveralThreadsAreAllKept) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 250;
  int sinkCalls = 0;  // serialised by the stand-in
  LoggingControl::SetSink([&sinkCalls](const Record&) { ++sinkCalls; });
  // One error is read by all threads at once. The tracer takes no references while it walks the
  // chain, so the error has to outlive the threads, which the joins below ensure.
  const Common::Error error(0x024F0003, "shared", kTag);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop changes it while earlier threads may still be
    // running.
    threads.emplace_back([this, t, &error] {
      for (int round = 0; round < kRounds; ++round) {
        if (round % 2 == 0) {
          tracer_->TraceText(tracer_, nullptr, 2, static_cast<uint16_t>(t), 0, u"text");
        } else {
          tracer_->TraceError(tracer_, nullptr, 4, &error);
        }
      }
    });
  }
  // Joining comes before any count is read: it makes sure that all traces are finished and that
  // their writes to `sinkCalls` are visible here.
  for (std::thread& thread : threads) thread.join();
  LoggingControl::SetSink({});

  const std::vector<Record> records = LoggingControl::TakeRecords();

  // 4 threads of 250 rounds give 1000 records, half text and half error, with one sink call for
  // each.
  EXPECT_EQ(records.size(), size_t{kThreads * kRounds});
  EXPECT_EQ(sinkCalls, kThreads * kRounds);
  for (const Record& record : records) {
    if (record.kind == RecordKind::kError) {
      // The shared error has no cause, so a chain of any other length would mean that concurrent
      // walks had disturbed each other.
      ASSERT_EQ(record.chain.size(), 1u);
    }
  }
}

}  // namespace
