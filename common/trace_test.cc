/*
 * These tests register small logics, trace at chosen levels and check which records arrived, in
 * what order and with which fields. The registrations and the threshold are shared by the whole
 * process, so what one test leaves behind changes the next. For this reason every test undoes its
 * registrations, through the recorder's destructor or by hand, and changes of the threshold are
 * wrapped in a guard that restores it. Several tests also check that the dispatcher exists only
 * while some logic is registered.
 */
#include "common/trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/line_tag.h"
#include "common/trace_recorder_test_support.h"

namespace Common {
namespace {

constexpr LineTag kTag = MakeLineTag("common/trace_test", "Test", 1);

// Keeps the default WantsAllLevels; counts the records it gets per kind.
class DefaultLevelsLogic : public TraceLogic {
 public:
  void TextRecordWithContext(void*, int32_t level, uint16_t, uint16_t, const char16_t*) override {
    levels.push_back(level);
  }
  void ExtendedTextRecordWithContext(void*, int32_t level, uint16_t, uint16_t, const char16_t*,
                                     uint64_t, uint32_t) override {
    levels.push_back(level);
  }
  void ErrorRecordWithContext(void*, int32_t level, const Error&) override {
    levels.push_back(level);
  }
  // One list for all three kinds, in order of arrival, so a text and an error of the same level
  // look alike here. It has no lock: use it only where a single thread traces.
  std::vector<int32_t> levels;
};

// Restores the threshold a test changed.
class ScopedThreshold {
 public:
  // The old threshold is read in the initialiser, before the body overwrites it. The destructor
  // puts it back even when a failed ASSERT leaves the test early.
  explicit ScopedThreshold(int32_t threshold) : saved_(GetTraceThreshold()) {
    SetTraceThreshold(threshold);
  }
  ~ScopedThreshold() { SetTraceThreshold(saved_); }

 private:
  int32_t saved_;
};

// Holds only while no earlier test in the process has left a changed threshold behind.
TEST(TraceTest, ThresholdIsTwoWhenTheLibraryIsLoaded) { EXPECT_EQ(GetTraceThreshold(), 2); }

TEST(TraceTest, TraceErrorBeforeAnyRegistrationDoesNothingAndMakesNoDispatcher) {
  // A precondition: with a dispatcher left over from another test, the check at the end would say
  // nothing about the two calls between.
  ASSERT_FALSE(Detail::HasTraceDispatcher());

  TraceError(5, Error(0x024F0003, kTag));
  TraceText(5, 0, 27, u"dropped");

  EXPECT_FALSE(Detail::HasTraceDispatcher());
}

TEST(TraceTest, RegisteringTwiceKeepsOneEntryAndUnregisteringDeletesTheDispatcher) {
  Testing::TraceRecorder recorder;  // registers once
  // The constructor has already registered this address, so this second call must add nothing.
  RegisterTraceLogic(&recorder);

  TraceText(3, 1, 2, u"once");
  EXPECT_EQ(recorder.Records().size(), 1u) << "a logic registered twice got a record twice";

  // Registrations are not counted: after two of them, one removal is enough to take the logic out
  // and, as it was the last, to delete the dispatcher.
  UnregisterTraceLogic(&recorder);
  EXPECT_FALSE(Detail::HasTraceDispatcher());
  TraceText(3, 1, 2, u"after");
  EXPECT_EQ(recorder.Records().size(), 1u);
  RegisterTraceLogic(&recorder);  // for the recorder's own unregistration
}

TEST(TraceTest, UnregisteringAnUnknownLogicKeepsTheOthers) {
  DefaultLevelsLogic stranger;
  UnregisterTraceLogic(&stranger);  // no dispatcher: nothing happens
  Testing::TraceRecorder recorder;

  // The same call as above, but now a dispatcher exists and its entries do not include this logic.
  // It must neither remove the recorder nor delete the dispatcher.
  UnregisterTraceLogic(&stranger);
  TraceText(4, 0, 0, u"still here");

  EXPECT_TRUE(Detail::HasTraceDispatcher());
  EXPECT_EQ(recorder.Records().size(), 1u);
}

TEST(TraceTest, RecordsBelowTheThresholdReachOnlyLogicsThatWantAllLevels) {
  DefaultLevelsLogic defaultLogic;
  RegisterTraceLogic(&defaultLogic);
  Testing::TraceRecorder allLevels(/*wantsAllLevels=*/true);
  const Error error(0x00F90004, kTag);

  // Seven levels with two records each make the 14 that allLevels receives. The default logic gets
  // the four levels from 2 to 5, each twice because text and error pass the same filter, which
  // makes 8.
  for (int32_t level = -1; level <= 5; ++level) {
    TraceText(level, 0, 0, u"text");
    TraceError(level, error);
  }
  UnregisterTraceLogic(&defaultLogic);

  EXPECT_EQ(defaultLogic.levels, (std::vector<int32_t>{2, 2, 3, 3, 4, 4, 5, 5}));
  EXPECT_EQ(allLevels.Records().size(), 14u);
}

TEST(TraceTest, TheHostsThresholdReplacesTheDefault) {
  // The threshold itself still passes: of the levels 1 to 5, a threshold of 4 lets through 4 and
  // 5.
  ScopedThreshold threshold(4);
  DefaultLevelsLogic defaultLogic;
  RegisterTraceLogic(&defaultLogic);

  for (int32_t level = 1; level <= 5; ++level) TraceText(level, 0, 0, u"text");
  UnregisterTraceLogic(&defaultLogic);

  EXPECT_EQ(defaultLogic.levels, (std::vector<int32_t>{4, 5}));
}

// Raises the threshold when it gets a record.
class RaisingLogic : public DefaultLevelsLogic {
 public:
  void TextRecordWithContext(void* context, int32_t level, uint16_t module, uint16_t case_,
                             const char16_t* text) override {
    DefaultLevelsLogic::TextRecordWithContext(context, level, module, case_, text);
    // Takes effect in the middle of a dispatch. 100 lies above the level 5 that the test traces,
    // so a logic called after this one must no longer get the record.
    SetTraceThreshold(100);
  }
};

// Two logics in one array, so that their address order is known.
struct RaisingThenDefault {
  // Members with the same access get rising addresses in the order they are declared, so first is
  // called before second. Swapping them would break the test that relies on this.
  RaisingLogic first;
  DefaultLevelsLogic second;
};

TEST(TraceTest, TheThresholdIsReadAnewForEachLogic) {
  // RaisingLogic leaves the threshold at 100; this guard brings back the earlier value for the
  // tests that follow.
  ScopedThreshold threshold(2);
  RaisingThenDefault logics;
  ASSERT_LT(static_cast<void*>(&logics.first), static_cast<void*>(&logics.second));
  // The higher address is registered first, so the raising logic runs first only if calls go by
  // address.
  RegisterTraceLogic(&logics.second);
  RegisterTraceLogic(&logics.first);

  TraceText(5, 0, 0, u"text");
  UnregisterTraceLogic(&logics.first);
  UnregisterTraceLogic(&logics.second);

  EXPECT_EQ(logics.first.levels.size(), 1u);
  EXPECT_TRUE(logics.second.levels.empty()) << "the second logic saw the old threshold";
}

// Appends its tag to a shared list for every record.
class OrderLogic : public DefaultLevelsLogic {
 public:
  // Does not call the base method, so levels stays empty. The order pointer has to be set before
  // the first record arrives, because it is used without a null check.
  void TextRecordWithContext(void*, int32_t, uint16_t, uint16_t, const char16_t*) override {
    order->push_back(this);
  }
  std::vector<const TraceLogic*>* order = nullptr;
};

TEST(TraceTest, LogicsAreCalledInAddressOrderWhateverTheRegistrationOrder) {
  OrderLogic logics[3];
  std::vector<const TraceLogic*> order;
  for (auto& logic : logics) logic.order = &order;
  // The order 2, 0, 1 matches address order neither forwards nor backwards, so calling by
  // registration in either direction would fail the comparison.
  RegisterTraceLogic(&logics[2]);
  RegisterTraceLogic(&logics[0]);
  RegisterTraceLogic(&logics[1]);

  TraceText(5, 0, 0, u"text");
  for (auto& logic : logics) UnregisterTraceLogic(&logic);

  EXPECT_EQ(order, (std::vector<const TraceLogic*>{&logics[0], &logics[1], &logics[2]}));
  EXPECT_FALSE(Detail::HasTraceDispatcher());
}

TEST(TraceTest, TextAndErrorRecordsArriveWithTheirFieldsAndANullContext) {
  Testing::TraceRecorder recorder;
  const Error error(0x024F0003, u"failed", kTag);

  TraceText(5, 0xFFFF, 27, u"assertion text");
  TraceError(4, error);

  const auto records = recorder.Records();
  // An ASSERT, since the indexing below would run past the end of a shorter vector.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].kind, Testing::TraceRecord::kText);
  EXPECT_EQ(records[0].context, nullptr);
  EXPECT_EQ(records[0].level, 5);
  EXPECT_EQ(records[0].module, 0xFFFF);
  EXPECT_EQ(records[0].case_, 27);
  EXPECT_EQ(records[0].text, u"assertion text");
  EXPECT_EQ(records[1].kind, Testing::TraceRecord::kError);
  EXPECT_EQ(records[1].context, nullptr);
  EXPECT_EQ(records[1].level, 4);
  // Compares the node, not just the code. The recorder stores the Error by value and Records()
  // copies it again, and the node must come through unchanged.
  EXPECT_EQ(records[1].error.GetNode(), error.GetNode()) << "the error was not passed through";
}

TEST(TraceTest, ContextFreeOperationsForwardWithANullContext) {
  Testing::TraceRecorder recorder;  // also registered; called directly here
  const Error error(0x024F0002, kTag);

  // A direct call bypasses the dispatcher and its threshold, so level 1 is recorded although the
  // default threshold is 2 and this recorder did not ask for all levels.
  recorder.TextRecord(1, 2, 3, u"text");
  recorder.ExtendedTextRecord(4, 5, 6, u"extended", 0x1122334455667788ull, 0x99AABBCCu);
  recorder.ErrorRecord(7, error);

  const auto records = recorder.Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].kind, Testing::TraceRecord::kText);
  EXPECT_EQ(records[1].kind, Testing::TraceRecord::kExtendedText);
  EXPECT_EQ(records[1].level, 4);
  EXPECT_EQ(records[1].module, 5);
  EXPECT_EQ(records[1].case_, 6);
  EXPECT_EQ(records[1].text, u"extended");
  // Every byte of the two values differs, so a truncated value or swapped halves would show.
  EXPECT_EQ(records[1].value64, 0x1122334455667788ull);
  EXPECT_EQ(records[1].value32, 0x99AABBCCu);
  EXPECT_EQ(records[2].kind, Testing::TraceRecord::kError);
  EXPECT_EQ(records[2].level, 7);
  for (const auto& record : records) EXPECT_EQ(record.context, nullptr);
}

TEST(TraceTest, RecordsTracedFromSeveralThreadsAllArrive) {
  Testing::TraceRecorder recorder;
  constexpr int kThreads = 4;
  constexpr int kRecords = 100;
  const Error error(0x00F90004, kTag);

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The threads share one Error by reference. It outlives them because they are all joined
    // before the test ends.
    threads.emplace_back([&error] {
      for (int i = 0; i < kRecords; ++i) {
        TraceText(5, 0, 0, u"text");
        TraceError(5, error);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  // Four threads with 100 rounds of one text and one error each give 800 records. Reading after
  // the joins means no record is still on its way.
  EXPECT_EQ(recorder.Records().size(), size_t{2 * kThreads * kRecords});
}

}  // namespace
}  // namespace Common
