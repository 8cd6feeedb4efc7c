// A trace logic for tests: registers itself for its lifetime and keeps every
// record it receives. Safe for records from several threads.
//
//   Common::Testing::TraceRecorder recorder;             // registered
//   Common::TraceText(5, 0, 27, u"text");
//   ASSERT_EQ(recorder.Records().size(), 1u);
#ifndef COMMON_TRACE_RECORDER_TEST_SUPPORT_H_
#define COMMON_TRACE_RECORDER_TEST_SUPPORT_H_

#include <cstdint>
#include <mutex>
#include <vector>

#include "common/error.h"
#include "common/string.h"
#include "common/trace.h"

namespace Common::Testing {

// One struct serves all three kinds of record. Fields that a kind doesn't carry are filled with
// zero, an empty String or a default Error, so check kind before reading them.
struct TraceRecord {
  enum Kind { kText, kExtendedText, kError } kind;
  void* context;
  int32_t level;
  uint16_t module;
  uint16_t case_;
  String text;
  uint64_t value64;
  uint32_t value32;
  Error error;
};

class TraceRecorder : public TraceLogic {
 public:
  explicit TraceRecorder(bool wantsAllLevels = false) : wantsAllLevels_(wantsAllLevels) {
    // Registration comes in the body, after the mutex and the vector are constructed, because
    // another thread may deliver a record as soon as it returns.
    RegisterTraceLogic(this);
  }
  // Runs before the members are destroyed. A test that unregistered the recorder itself registers
  // it again first, so this call has an entry to remove.
  ~TraceRecorder() override { UnregisterTraceLogic(this); }

  void TextRecordWithContext(void* context, int32_t level, uint16_t module, uint16_t case_,
                             const char16_t* text) override {
    Add({TraceRecord::kText, context, level, module, case_, text, 0, 0, Error()});
  }
  void ExtendedTextRecordWithContext(void* context, int32_t level, uint16_t module, uint16_t case_,
                                     const char16_t* text, uint64_t value64,
                                     uint32_t value32) override {
    Add({TraceRecord::kExtendedText, context, level, module, case_, text, value64, value32,
         Error()});
  }
  void ErrorRecordWithContext(void* context, int32_t level, const Error& error) override {
    // An error carries no separate module and case, so both are cut from its 32-bit code:
    // 0x024F0003 gives module 0x024F and case 3.
    Add({TraceRecord::kError, context, level, static_cast<uint16_t>(error.GetCode() >> 16),
         static_cast<uint16_t>(error.GetCode() & 0xFFFF), String(), 0, 0, error});
  }
  bool WantsAllLevels() const override { return wantsAllLevels_; }

  // Returns a copy made under the lock, so a test can walk it while other threads still add
  // records.
  std::vector<TraceRecord> Records() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return records_;
  }

 private:
  void Add(TraceRecord record) {
    std::lock_guard<std::mutex> guard(mutex_);
    records_.push_back(std::move(record));
  }

  const bool wantsAllLevels_;
  mutable std::mutex mutex_;
  std::vector<TraceRecord> records_;  // guarded by mutex_
};

}  // namespace Common::Testing

#endif  // COMMON_TRACE_RECORDER_TEST_SUPPORT_H_
