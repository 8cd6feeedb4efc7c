#include "common/trace.h"

#include <atomic>
#include <cstdint>
#include <set>

#include "common/error.h"

namespace Common {
namespace {

// The dispatcher: passes each record to every registered trace logic, in
// address order, that wants all levels or whose threshold the record passes.
// At most one exists; it is made by the first registration and deleted by
// the last removal.
class CompositeTraceLogic final : public TraceLogic {
 public:
  // Records without a context do nothing here: the library's entry points
  // (TraceText, TraceError) call the context forms directly.
  void TextRecord(int32_t, uint16_t, uint16_t, const char16_t*) override {}
  void ExtendedTextRecord(int32_t, uint16_t, uint16_t, const char16_t*, uint64_t,
                          uint32_t) override {}
  void ErrorRecord(int32_t, const Error&) override {}

  void TextRecordWithContext(void* context, int32_t level, uint16_t module, uint16_t case_,
                             const char16_t* text) override {
    for (TraceLogic* logic : logics_) {
      if (Passes(*logic, level)) logic->TextRecordWithContext(context, level, module, case_, text);
    }
  }

  void ExtendedTextRecordWithContext(void* context, int32_t level, uint16_t module, uint16_t case_,
                                     const char16_t* text, uint64_t value64,
                                     uint32_t value32) override {
    for (TraceLogic* logic : logics_) {
      if (Passes(*logic, level)) {
        logic->ExtendedTextRecordWithContext(context, level, module, case_, text, value64, value32);
      }
    }
  }

  void ErrorRecordWithContext(void* context, int32_t level, const Error& error) override {
    for (TraceLogic* logic : logics_) {
      if (Passes(*logic, level)) logic->ErrorRecordWithContext(context, level, error);
    }
  }

  void Add(TraceLogic* logic) { logics_.insert(logic); }
  // Returns whether the set is empty afterwards.
  bool Remove(TraceLogic* logic) {
    logics_.erase(logic);
    return logics_.empty();
  }

 private:
  // The threshold is read anew for each trace logic, so a change made while
  // a record is dispatched applies to the logics not yet reached.
  static bool Passes(const TraceLogic& logic, int32_t level) {
    return logic.WantsAllLevels() || level >= GetTraceThreshold();
  }

  // Ordered by address; a logic is in it at most once. Changed only while no
  // records are traced (see RegisterTraceLogic).
  std::set<TraceLogic*> logics_;
};

// Acquire loads / release stores: a dispatcher made by a registration on one
// thread is fully built when a record traced later on another thread finds
// it. The set itself is not guarded: registration and dispatch do not
// overlap by contract.
constinit std::atomic<CompositeTraceLogic*> dispatcher{nullptr};

// Relaxed: the threshold is a lone value; no other data is published with it.
constinit std::atomic<int32_t> traceThreshold{2};

}  // namespace

TraceLogic::~TraceLogic() = default;

void TraceLogic::TextRecord(int32_t level, uint16_t module, uint16_t case_, const char16_t* text) {
  TextRecordWithContext(nullptr, level, module, case_, text);
}

void TraceLogic::ExtendedTextRecord(int32_t level, uint16_t module, uint16_t case_,
                                    const char16_t* text, uint64_t value64, uint32_t value32) {
  ExtendedTextRecordWithContext(nullptr, level, module, case_, text, value64, value32);
}

void TraceLogic::ErrorRecord(int32_t level, const Error& error) {
  ErrorRecordWithContext(nullptr, level, error);
}

bool TraceLogic::WantsAllLevels() const { return false; }

void TraceText(int32_t level, uint16_t module, uint16_t case_, const char16_t* text) {
  CompositeTraceLogic* current = dispatcher.load(std::memory_order_acquire);
  if (current != nullptr) current->TextRecordWithContext(nullptr, level, module, case_, text);
}

void TraceError(int32_t level, const Error& error) {
  CompositeTraceLogic* current = dispatcher.load(std::memory_order_acquire);
  if (current != nullptr) current->ErrorRecordWithContext(nullptr, level, error);
}

void RegisterTraceLogic(TraceLogic* logic) {
  // Relaxed load: registration runs on one thread at a time by contract.
  CompositeTraceLogic* current = dispatcher.load(std::memory_order_relaxed);
  if (current == nullptr) {
    current = new CompositeTraceLogic;
    current->Add(logic);
    dispatcher.store(current, std::memory_order_release);
    return;
  }
  current->Add(logic);
}

void UnregisterTraceLogic(TraceLogic* logic) {
  CompositeTraceLogic* current = dispatcher.load(std::memory_order_relaxed);
  if (current == nullptr) return;
  if (!current->Remove(logic)) return;
  dispatcher.store(nullptr, std::memory_order_release);
  delete current;
}

int32_t GetTraceThreshold() { return traceThreshold.load(std::memory_order_relaxed); }

void SetTraceThreshold(int32_t threshold) {
  traceThreshold.store(threshold, std::memory_order_relaxed);
}

namespace Detail {

bool HasTraceDispatcher() { return dispatcher.load(std::memory_order_acquire) != nullptr; }

}  // namespace Detail

}  // namespace Common
