/*
 * Stands in for the host's Logging_GetTracer with a fake that hands out one static table, and
 * checks that trace records arrive at the right table entry with their arguments intact. Each fake
 * entry appends a TracerCall to the shared vector calls, which the tests read back after tracing
 * through the Common functions or a Bind itself. The later tests cover lifetimes: the first live
 * Bind registers, a second one does not, and records stop once the registered one is gone.
 */
#include "common/logging_bind.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/error.h"
#include "common/line_tag.h"
#include "common/runtime/host_libraries.h"
#include "common/string.h"
#include "common/trace.h"

// The host's tracer, faked: a table whose entries record their arguments.
namespace {

// Values that an entry does not receive are stored as zero, empty or null, so one record type
// serves all three fakes.
struct TracerCall {
  int entry;  // byte offset of the entry in the table
  const LoggingTracer* table;
  void* context;
  int32_t level;
  uint16_t module;
  uint16_t case_;
  Common::String text;
  uint64_t value64;
  uint32_t value32;
  // Kept for comparing addresses only. It is not owned, and it dangles once the traced error is
  // gone, as with the temporary in the fetch test.
  const Common::Error* error;
};

std::vector<TracerCall> calls;
int getTracerCalls = 0;

void FakeText(const LoggingTracer* table, void* context, int32_t level, uint16_t module,
              uint16_t case_, const char16_t* text) {
  calls.push_back({16, table, context, level, module, case_, text, 0, 0, nullptr});
}
void FakeTextEx(const LoggingTracer* table, void* context, int32_t level, uint16_t module,
                uint16_t case_, const char16_t* text, uint64_t value64, uint32_t value32) {
  calls.push_back({24, table, context, level, module, case_, text, value64, value32, nullptr});
}
void FakeError(const LoggingTracer* table, void* context, int32_t level,
               const Common::Error* error) {
  calls.push_back({32, table, context, level, 0, 0, {}, 0, 0, error});
}

// The two leading entries have no fake. With 8-byte pointers they fill bytes 0 to 15, which puts
// the three fakes at 16, 24 and 32.
const LoggingTracer fakeTracer{nullptr, nullptr, &FakeText, &FakeTextEx, &FakeError};

}  // namespace

// C linkage gives the fake the plain symbol name. The counter lets a test tell a fetch per record
// from a table fetched once and kept.
extern "C" const LoggingTracer* Logging_GetTracer(void) {
  ++getTracerCalls;
  return &fakeTracer;
}

namespace Logging {
namespace {

constexpr Common::LineTag kTag = Common::MakeLineTag("common/logging_bind_test", "Test", 1);

// The fakes record these offsets as literals, so a changed table layout has to stop the build here
// before the entry checks compare stale numbers.
static_assert(offsetof(LoggingTracer, TraceText) == 16);
static_assert(offsetof(LoggingTracer, TraceTextEx) == 24);
static_assert(offsetof(LoggingTracer, TraceError) == 32);

class LoggingBindTest : public ::testing::Test {
 protected:
  // Both variables are globals, so without this reset a test would also count what an earlier test
  // in the same process left behind.
  void SetUp() override {
    calls.clear();
    getTracerCalls = 0;
  }
};

// Keeps the default WantsAllLevels; counts its records.
class DefaultLevelsLogic : public Common::TraceLogic {
 public:
  void TextRecordWithContext(void*, int32_t, uint16_t, uint16_t, const char16_t*) override {
    ++records;
  }
  void ExtendedTextRecordWithContext(void*, int32_t, uint16_t, uint16_t, const char16_t*, uint64_t,
                                     uint32_t) override {
    ++records;
  }
  void ErrorRecordWithContext(void*, int32_t, const Common::Error&) override { ++records; }
  int records = 0;
};

TEST_F(LoggingBindTest, TextRecordsReachTheThirdEntryWithTheirFields) {
  Bind bind;

  Common::TraceText(3, 0x024F, 0x0003, u"counter failure");

  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].entry, 16);
  EXPECT_EQ(calls[0].table, &fakeTracer) << "the table was not passed first";
  // Common::TraceText was given no context, so the entry must receive a null one.
  EXPECT_EQ(calls[0].context, nullptr);
  EXPECT_EQ(calls[0].level, 3);
  EXPECT_EQ(calls[0].module, 0x024F);
  EXPECT_EQ(calls[0].case_, 0x0003);
  EXPECT_EQ(calls[0].text, u"counter failure");
}

TEST_F(LoggingBindTest, ExtendedRecordsReachTheFourthEntryWithBothValuesUnchanged) {
  Bind bind;
  int context = 0;

  // The values sit where a wrong conversion shows: -7 would expose a lost sign, 0xFFFF and 0x8000
  // a sign extension of the 16-bit fields, and the all-ones value a cut to 32 bits.
  bind.ExtendedTextRecordWithContext(&context, -7, 0xFFFF, 0x8000, u"extended",
                                     0xFFFFFFFFFFFFFFFFull, 0x80000001u);

  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].entry, 24);
  EXPECT_EQ(calls[0].table, &fakeTracer);
  EXPECT_EQ(calls[0].context, &context);
  EXPECT_EQ(calls[0].level, -7);
  EXPECT_EQ(calls[0].module, 0xFFFF);
  EXPECT_EQ(calls[0].case_, 0x8000);
  EXPECT_EQ(calls[0].text, u"extended");
  EXPECT_EQ(calls[0].value64, 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(calls[0].value32, 0x80000001u);
}

TEST_F(LoggingBindTest, ALevelOneErrorReachesTheBindButNotALogicWithDefaultLevels) {
  Bind bind;
  DefaultLevelsLogic defaultLogic;
  Common::RegisterTraceLogic(&defaultLogic);
  const Common::Error error(0x00F90004, kTag);

  Common::TraceError(1, error);
  // The logic is a local registered by address, so it is taken out before a failing ASSERT can
  // leave the test early.
  Common::UnregisterTraceLogic(&defaultLogic);

  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].entry, 32);
  EXPECT_EQ(calls[0].table, &fakeTracer);
  EXPECT_EQ(calls[0].context, nullptr);
  EXPECT_EQ(calls[0].level, 1);
  EXPECT_EQ(calls[0].error, &error) << "the error was not passed by address";
  EXPECT_EQ(defaultLogic.records, 0);
  EXPECT_TRUE(bind.WantsAllLevels());
}

TEST_F(LoggingBindTest, TheTracerIsFetchedForEveryRecord) {
  Bind bind;

  Common::TraceText(5, 0, 0, u"a");
  Common::TraceText(5, 0, 0, u"b");
  Common::TraceError(5, Common::Error(0x024F0001, kTag));

  // Two text records and one error make three fetches. A kept table would leave the counter at 1,
  // and an extra fetch while constructing the Bind would make it 4.
  EXPECT_EQ(getTracerCalls, 3);
}

TEST_F(LoggingBindTest, TheFirstBindRegistersAndRemovesTheDispatcherWhenDestroyed) {
  {
    Bind bind;
    EXPECT_TRUE(bind.IsRegistered());
    EXPECT_TRUE(Common::Detail::HasTraceDispatcher());
  }
  // Holds only while nothing else in the process keeps a dispatcher, so a Bind with static
  // lifetime in this test binary would break it.
  EXPECT_FALSE(Common::Detail::HasTraceDispatcher());
  Common::TraceText(5, 0, 0, u"dropped");
  EXPECT_TRUE(calls.empty());
}

TEST_F(LoggingBindTest, ASecondBindNeitherRegistersNorUnregisters) {
  Bind first;
  {
    Bind second;
    EXPECT_FALSE(second.IsRegistered());
    Common::TraceText(5, 0, 0, u"once");
    EXPECT_EQ(calls.size(), 1u) << "the record went out twice";
  }

  // The second Bind is destroyed by now, so the count can go from 1 to 2 only if the first is
  // still registered.
  Common::TraceText(5, 0, 0, u"still bound");

  EXPECT_EQ(calls.size(), 2u) << "the second bind unregistered the first";
  EXPECT_TRUE(first.IsRegistered());
}

TEST_F(LoggingBindTest, ABindMadeAfterEveryEarlierOneIsGoneRegistersAgain) {
  { Bind earlier; }

  // The earlier Bind died at its closing brace, so registration must depend on whether one is
  // alive now, not on whether one was ever made.
  Bind later;
  Common::TraceText(5, 0, 0, u"bound again");

  EXPECT_TRUE(later.IsRegistered());
  EXPECT_EQ(calls.size(), 1u);
}

}  // namespace
}  // namespace Logging
