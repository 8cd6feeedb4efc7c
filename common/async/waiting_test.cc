/*
 * Exercises a blocking wait from both ends: which storage is told about it, how the quotas along a
 * callback chain decide who gets called, and how the result comes back. The chain tests drive the
 * thread-local storage directly with callbacks that count their calls; later ones go through Wait,
 * with and without a host service. The current callback and the host service both outlive a single
 * test, so the tests undo what they install, through scope guards or by hand. One left behind
 * would change the outcome of the tests that follow.
 */
#include "common/async/waiting_handler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "common/async/async_service.h"
#include "common/async/async_test_support.h"
#include "common/async/job_control.h"
#include "common/async/result_accumulator.h"
#include "common/async/synchronization_storage.h"
#include "common/trace_recorder_test_support.h"
#include "host/async_service/async_service_control.h"

namespace {

using Async::Testing::kTestTag;

// --- Waiting handler ------------------------------------------------------------

TEST(WaitingHandlerTest, AResultThatArrivedBeforeTheWaitIsReturnedAtOnce) {
  Async::WaitingHandler waiting;
  const Common::Error failure(0x12340001, kTestTag);

  // Completing first on the same thread leaves the event set, so the Wait below cannot block; if
  // the early result were lost, the test would hang rather than fail.
  waiting.Completed(failure);

  EXPECT_EQ(waiting.Wait(0).GetNode(), failure.GetNode());
}

TEST(WaitingHandlerTest, WakesTheWaiterWhenAnotherThreadCompletes) {
  // Completer and waiter race, so the result may arrive before or after Wait starts blocking;
  // repeating the round gives both orders a chance to occur.
  for (int round = 0; round < 50; ++round) {
    Async::JobControl control;
    Async::WaitingHandler waiting;
    Async::Testing::CapturingAction action;
    control.Run(action, &waiting, nullptr);
    const Common::Error failure(0x12340001, kTestTag);
    std::thread completer([&] { action.handler->Completed(failure); });

    const Common::Error result = waiting.Wait(0);

    // The lambda refers to `action` and `failure` on this round's stack, so the thread must end
    // before they go. Destroying a std::thread that is still joinable would also terminate the
    // program.
    completer.join();
    EXPECT_EQ(result.GetNode(), failure.GetNode());
  }
}

// --- Synchronization callbacks -------------------------------------------------

class Callback : public Async::SynchronizationCallback {
 public:
  // With the defaults, a quota of 0 lets the next wait reach OnWait, and returning true stops the
  // walk before the parent.
  explicit Callback(int32_t quota = 0, bool handles = true) : handles_(handles) {
    this->quota = quota;
  }
  bool OnWait(uint32_t value) override {
    ++onWaits;
    lastValue = value;
    return handles_;
  }
  int onWaits = 0;
  // Starts at a value that no test passes, so that a real notification with 0 can be told from no
  // call at all.
  uint32_t lastValue = ~0u;

 private:
  bool handles_;
};

// Installs callbacks into the library's storage for the scope, uninstalling
// them in nested order.
class Installed {
 public:
  explicit Installed(Async::SynchronizationCallback& callback) {
    // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a constructor.
    EXPECT_TRUE(Async::TlsSynchronizationCallbackStorage::Instance().Install(&callback));
  }
  // Uninstall removes whichever callback is current, not a named one, so these objects must be
  // destroyed in the reverse order of their creation, and before the callbacks they installed.
  ~Installed() { Async::TlsSynchronizationCallbackStorage::Instance().Uninstall(); }
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;
};

TEST(TlsSynchronizationStorageTest, NotifyWaitWithoutCallbackDoesNothing) {
  Async::TlsSynchronizationCallbackStorage& storage =
      Async::TlsSynchronizationCallbackStorage::Instance();
  // Guards the premise: a callback left installed on this thread by an earlier test would make the
  // rest meaningless.
  ASSERT_EQ(storage.GetCurrent(), nullptr);
  storage.NotifyWait(3);
  EXPECT_EQ(storage.GetCurrent(), nullptr);
}

TEST(TlsSynchronizationStorageTest, NotifyWaitWalksTheChainAsTheQuotasSay) {
  const struct {
    const char* name;
    int32_t outerQuota;
    bool outerHandles;
    int32_t innerQuota;  // before Install, which adds the outer quota
    bool innerHandles;
    int innerOnWaits, innerWaits, outerOnWaits, outerWaits;
  } kCases[] = {
      {"inner has quota: only counted", 0, true, 1, true, 0, 1, 0, 0},
      {"inner handles it", 0, true, 0, true, 1, 1, 0, 0},
      {"inner passes it on to the outer", 0, true, 0, false, 1, 1, 1, 1},
      // The inner quota is 0 + 0 after Install only if the outer has none;
      // here the outer's quota was moved down to the inner one.
      {"inner inherits the outer's quota", 2, true, 0, false, 0, 1, 0, 0},
      {"outer has quota: counted, not called", 1, true, -1, false, 1, 1, 0, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Async::TlsSynchronizationCallbackStorage& storage =
        Async::TlsSynchronizationCallbackStorage::Instance();
    Callback outer(c.outerQuota, c.outerHandles);
    Callback inner(c.innerQuota, c.innerHandles);
    {
      // Outer goes first, so that installing inner finds it as parent and adds its quota. In the
      // last row inner goes from -1 to -1 + 1 = 0, so its OnWait is called, while outer still has
      // 1 and just counts.
      Installed installOuter(outer);
      Installed installInner(inner);
      EXPECT_EQ(storage.GetCurrent(), &inner);
      EXPECT_EQ(inner.GetParent(), &outer);

      storage.NotifyWait(7);

      // The counts are read before the scope ends, since uninstalling can notify too. In the last
      // row, removing inner lowers outer's quota from 1 to 0 after a wait was seen, which calls
      // outer's OnWait(0) and raises its waits to 2.
      EXPECT_EQ(inner.onWaits, c.innerOnWaits);
      EXPECT_EQ(inner.waits, c.innerWaits);
      EXPECT_EQ(outer.onWaits, c.outerOnWaits);
      EXPECT_EQ(outer.waits, c.outerWaits);
      if (inner.onWaits > 0) {
        EXPECT_EQ(inner.lastValue, 7u);
      }
    }
    EXPECT_EQ(storage.GetCurrent(), nullptr);
  }
}

TEST(TlsSynchronizationStorageTest, SpendingAPositiveQuotaAfterWaitsNotifiesTheChain) {
  Callback callback(1);
  // Waits must be nonzero for the change to be reported. The quota then goes from 1 to 0, the walk
  // counts one more wait (2 + 1 = 3) and calls OnWait with 0, which handles it.
  callback.waits = 2;

  Async::Detail::AdjustQuota(callback, -1);

  EXPECT_EQ(callback.quota, 0);
  EXPECT_EQ(callback.onWaits, 1);
  EXPECT_EQ(callback.lastValue, 0u);
  EXPECT_EQ(callback.waits, 3);

  Callback fresh(1);  // no waits seen: nothing to tell
  Async::Detail::AdjustQuota(fresh, -1);
  EXPECT_EQ(fresh.onWaits, 0);
}

TEST(TlsSynchronizationStorageTest, UninstallHandsTheRemainingQuotaBack) {
  Async::TlsSynchronizationCallbackStorage& storage =
      Async::TlsSynchronizationCallbackStorage::Instance();
  Callback outer(3);
  Callback inner(0);
  ASSERT_TRUE(storage.Install(&outer));
  ASSERT_TRUE(storage.Install(&inner));
  EXPECT_EQ(inner.quota, 3);
  inner.quota = 1;  // two waits were let through meanwhile

  // Outer's quota is adjusted by 1 - 3 = -2 and ends at 1, what inner had left. It stays positive,
  // so nobody is notified.
  EXPECT_EQ(storage.Uninstall(), &inner);
  EXPECT_EQ(outer.quota, 1);
  EXPECT_EQ(storage.Uninstall(), &outer);
  // With nothing installed, Uninstall returns null and leaves the thread without a callback.
  EXPECT_EQ(storage.Uninstall(), nullptr);
  EXPECT_FALSE(storage.Install(nullptr));
}

TEST(TlsSynchronizationStorageTest, CallbacksArePerThread) {
  Callback callback;
  Installed installed(callback);
  // Starts as non-null, so that the null expected below can only have been written by the other
  // thread.
  Async::SynchronizationCallback* seen = &callback;
  std::thread other(
      [&seen] { seen = Async::TlsSynchronizationCallbackStorage::Instance().GetCurrent(); });
  other.join();
  EXPECT_EQ(seen, nullptr);
}

// A host service whose storage counts the waits.
class CountingStorage : public Async::SynchronizationCallbackStorage {
 public:
  // The three chain methods are inert, since a wait reaches a storage through NotifyWait alone.
  Async::SynchronizationCallback* GetCurrent() override { return nullptr; }
  bool Install(Async::SynchronizationCallback*) override { return false; }
  Async::SynchronizationCallback* Uninstall() override { return nullptr; }
  void NotifyWait(uint32_t value) override {
    ++waits;
    lastValue = value;
  }
  int waits = 0;
  uint32_t lastValue = ~0u;
};

using Service = Async::Testing::ServiceWithStorage;

// Sets the host service for a scope. The destructor resets it to none instead of restoring a
// previous one, so scopes must not be nested; declare it after the service, so that the service is
// still alive when it is withdrawn.
class ServiceScope {
 public:
  explicit ServiceScope(Async::AsyncService* service) {
    AsyncServiceControl::SetAsyncService(service);
  }
  ~ServiceScope() { AsyncServiceControl::SetAsyncService(nullptr); }
  ServiceScope(const ServiceScope&) = delete;
  ServiceScope& operator=(const ServiceScope&) = delete;
};

TEST(SynchronizationStorageTest, TheHostServiceStorageIsUsedWhenThereIsOne) {
  CountingStorage counting;
  Service withStorage(&counting);
  Service withoutStorage(nullptr);
  Async::SynchronizationCallbackStorage& own = Async::TlsSynchronizationCallbackStorage::Instance();
  const struct {
    const char* name;
    Async::AsyncService* service;
    Async::SynchronizationCallbackStorage* expected;
  } kCases[] = {
      {"no service", nullptr, &own},
      {"a service with a storage", &withStorage, &counting},
      {"a service without a storage", &withoutStorage, &own},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ServiceScope scope(c.service);
    // Addresses are compared because the identity of the storage matters: a service whose storage
    // is null must lead to the same object as no service at all.
    EXPECT_EQ(&Async::GetSynchronizationStorage(), c.expected);
  }
}

TEST(SynchronizationStorageTest, AWaitNotifiesTheHostStorageBeforeBlocking) {
  CountingStorage counting;
  Service service(&counting);
  ServiceScope scope(&service);
  Async::WaitingHandler waiting;
  // The result is stored beforehand, so Wait can run on this thread without blocking and only the
  // notification is under test.
  waiting.Completed(Common::Error());

  waiting.Wait(5);

  EXPECT_EQ(counting.waits, 1);
  EXPECT_EQ(counting.lastValue, 5u);
}

TEST(SynchronizationStorageTest, AWaitWithoutServiceNotifiesTheThreadsOwnCallback) {
  Callback callback;
  // No service is set here, so the lookup falls back to the thread-local storage. The callback's
  // quota of 0 makes the first wait call OnWait instead of just counting it.
  Installed installed(callback);
  Async::WaitingHandler waiting;
  waiting.Completed(Common::Error());

  waiting.Wait(9);

  EXPECT_EQ(callback.onWaits, 1);
  EXPECT_EQ(callback.lastValue, 9u);
}

// --- Result accumulator ----------------------------------------------------------

TEST(BarrierDebugTracerTest, TracesFailuresAtLevelOne) {
  Common::Testing::TraceRecorder recorder(/*wantsAllLevels=*/true);

  Async::BarrierDebugTracer::Instance().Accumulate(Common::Error());
  Async::BarrierDebugTracer::Instance().Accumulate(Common::Error(0x12340001, kTestTag));

  const auto errors = Async::Testing::ErrorRecords(recorder);
  // Two results went in but one record is expected: the success must leave none. ASSERT stops the
  // test here, before errors[0] is read from an empty list.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].level, 1);
  EXPECT_EQ(errors[0].error.GetCode(), 0x12340001u);
}

}  // namespace
