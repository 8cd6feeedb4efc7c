// The event and the mutex under the allocation-failure loop: a wait whose
// waiter list cannot grow throws std::bad_alloc and leaves the event
// unlocked, and a mutex guard whose unlock fails reports it with a safe
// assertion that never throws out of the guard's destructor, however the
// assertion's own allocations fail.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "common/string.h"
#include "common/trace.h"
#include "common/unix/event_unix.h"
#include "common/unix/mutex_unix.h"
#include "tests/support/allocation_failure_loop_test_support.h"

namespace {

using Common::Event;
using Common::Mutex;
using Common::MutexLock;
using Testing::AllocationFailureLoop;
using Testing::Outcome;

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

// Runs `action` on another thread and answers whether it ended within a few
// seconds. A thread still blocked then is left behind (detached).
bool EndsOnAnotherThread(const std::function<void()>& action) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([action, ended] {
    action();
    ended->store(true);
  });
  for (int i = 0; i < 500 && !ended->load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!ended->load()) {
    thread.detach();
    return false;
  }
  thread.join();
  return true;
}

TEST(EventAllocationTest, AWaitThatCannotListItsWaiterLeavesTheEventUnlocked) {
  std::unique_ptr<Event> event;
  AllocationFailureLoop("Event Wait and Set")
      .SetUp([&] { event = std::make_unique<Event>(/*manualReset=*/true, /*signaled=*/false); })
      .TearDown([&] {
        // Another thread must be able to take the event's lock now.
        EXPECT_TRUE(EndsOnAnotherThread([&] { event->Set(); })) << "the event was left locked";
        EXPECT_TRUE(event->Wait(0));
        EXPECT_EQ(event->WaitingCount(), 0u);
        event.reset();
      })
      .BadAllocIsDocumented()
      .Run([&] {
        // Blocks (creating the waiter list and its entry), then times out.
        EXPECT_FALSE(event->Wait(1));
        event->Set();
        EXPECT_TRUE(event->Wait(0));
        return Outcome::kCompleted;
      });
}

// Receives the assertion's trace records and copies each text, as a host's
// logging library may, without keeping it.
class CopyingTraceLogic final : public Common::TraceLogic {
 public:
  CopyingTraceLogic() { Common::RegisterTraceLogic(this); }
  ~CopyingTraceLogic() override { Common::UnregisterTraceLogic(this); }

  void TextRecordWithContext(void*, int32_t, uint16_t, uint16_t, const char16_t* text) override {
    const Common::String copy(text);
    copies_ += copy.empty() ? 0 : 1;
  }
  void ExtendedTextRecordWithContext(void*, int32_t, uint16_t, uint16_t, const char16_t*, uint64_t,
                                     uint32_t) override {}
  void ErrorRecordWithContext(void*, int32_t, const Common::Error&) override {}

 private:
  int copies_ = 0;
};

TEST(MutexAllocationTest, AGuardWhoseUnlockFailsReportsItWithoutThrowing) {
  if (kThreadSanitizer) GTEST_SKIP() << "deliberate misuse that ThreadSanitizer reports";
  // Logged (to a sink that discards it), traced and with the stack, so that
  // the assertion allocates for its text and its stack dump.
  setenv("VELDRIM_SAFE_ASSERT", "log event stack debug", 1);
  setenv("VELDRIM_SAFE_ASSERT_LOGFILE", "/dev/null", 1);
  const CopyingTraceLogic logic;

  AllocationFailureLoop("MutexLock over a mutex unlocked behind its back").Run([] {
    Mutex mutex;
    {
      MutexLock lock(mutex);
      mutex.Unlock();
      // The guard's unlock now fails; its safe assertion must not throw.
    }
    return Outcome::kCompleted;
  });
}

}  // namespace
