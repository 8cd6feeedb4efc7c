// The counter service through the .so under registries and hosts that hold
// the add-on to the letter of the contract: the registry's completions run
// under a lock of its own that does not nest and refuse any write made from
// inside them; a registration that completes late while callers keep
// calling; a host whose synchronization storage completes the pending work
// when a thread says it is about to block. Each test runs under a watchdog
// that fails it instead of letting it hang.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/async/async_service.h"
#include "common/async/synchronization_callback.h"
#include "host/async_service/async_service_control.h"
#include "host/por/por_control.h"
#include "tests/integration/counter_service_test_support.h"
#include "tests/integration/strict_registry_test_support.h"

namespace {

using namespace std::chrono_literals;
using Counters = std::map<std::string, uint64_t>;
using HostServices::JobPlan;
using HostServices::WriteKind;
using HostServices::WriteTicket;
using ReferenceHost::Host;
using Testing::ErrorRecords;
using Testing::Watchdog;
using Testing::WatchingRegistry;

class StrictRegistryTest : public Testing::CounterServiceTest {
 protected:
  void SetUp() override {
    CounterServiceTest::SetUp();
    watching_ = std::make_unique<WatchingRegistry>(services_->Registry());
    services_->Directory().Offer(273, watching_.get());
  }
  void TearDown() override {
    CounterServiceTest::TearDown();
    watching_.reset();
  }

  std::unique_ptr<WatchingRegistry> watching_;
};

// The registration completes 30 ms late on a worker; calls are made while
// it is pending and after it completed, their writes completed on workers
// or inline. No registry call comes from inside a completion (the old
// host's release of the held updates would deadlock on the registry's
// lock, and is refused here), and every increment lands.
TEST_F(StrictRegistryTest, NoRegistryCallComesFromInsideItsCompletions) {
  for (const bool inlineUpdates : {false, true}) {
    SCOPED_TRACE(inlineUpdates ? "updates inline" : "updates on workers");
    TearDown();
    SetUp();
    const Watchdog watchdog(60s, "the calls around a late registration");
    services_->Writes().SetPlanner([inlineUpdates](const WriteTicket& ticket) {
      if (ticket.kind == WriteKind::kRegister) return JobPlan().After(30ms);
      return inlineUpdates ? JobPlan().Inline() : JobPlan();
    });
    component_->Start(&services_->Directory());
    for (int i = 0; i < 20; ++i) service_->IncrementCounters({"a", "b"}, 1);
    service_->SetCounters({"c"}, 7);
    services_->Writes().Drain();  // the registration has completed
    for (int i = 0; i < 5; ++i) service_->IncrementCounters({"a"}, 2);
    component_->Stop();
    services_->Writes().Drain();

    EXPECT_EQ(watching_->CallsInsideCompletions(), 0u);
    EXPECT_EQ(Stored(), (Counters{{"a", 30}, {"b", 20}, {"c", 7}}));
    EXPECT_TRUE(ErrorRecords(Host::TakeTraceRecords()).empty());
  }
}

// Updates complete inline, the registration 20 ms in on a worker, while two
// threads call for 300 ms. The registration's completion returns while the
// callers are still calling (it starts nothing, however many calls are
// held), and after Stop the sums are exact.
TEST_F(StrictRegistryTest, TheRegistrationsCompletionReturnsWhileCallsGoOn) {
  const Watchdog watchdog(120s, "two callers around a late registration");
  services_->Writes().SetPlanner([](const WriteTicket& ticket) {
    return ticket.kind == WriteKind::kRegister ? JobPlan().After(20ms) : JobPlan().Inline();
  });
  component_->Start(&services_->Directory());
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> calls{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 2; ++t) {
    callers.emplace_back([&, t] {
      const Statistics::CounterIdentifiers names{"c", "own." + std::to_string(t)};
      while (!stop.load()) {
        service_->IncrementCounters(names, 1);
        calls.fetch_add(1);
      }
    });
  }
  std::this_thread::sleep_for(300ms);
  const bool returnedWhileCalling = watching_->RegistrationReturned();
  stop = true;
  for (std::thread& caller : callers) caller.join();
  component_->Stop();
  services_->Writes().Drain();

  EXPECT_TRUE(returnedWhileCalling) << "the registration's completion ran on while calls came";
  EXPECT_EQ(watching_->CallsInsideCompletions(), 0u);
  const Counters stored = Stored();
  EXPECT_EQ(stored.at("c"), calls.load());
  EXPECT_EQ(stored.at("own.0") + stored.at("own.1"), calls.load());
  EXPECT_TRUE(ErrorRecords(Host::TakeTraceRecords()).empty());
}

// A host async service whose synchronization storage runs `onWait` on the
// thread that is about to block, as a host that completes pending work
// then would, and counts the waits it is told of.
class CompletingStorage final : public Async::SynchronizationCallbackStorage {
 public:
  Async::SynchronizationCallback* GetCurrent() override { return nullptr; }
  bool Install(Async::SynchronizationCallback*) override { return false; }
  Async::SynchronizationCallback* Uninstall() override { return nullptr; }
  void NotifyWait(uint32_t) override {
    told.fetch_add(1);
    if (onWait) onWait();
  }

  std::function<void()> onWait;
  std::atomic<uint64_t> told{0};
};

class CompletingService final : public Async::AsyncService {
 public:
  Async::SynchronizationCallbackStorage* GetSynchronizationStorage() override { return &storage; }
  CompletingStorage storage;
};

// The registry's workers are paused, so the registration stays pending
// until the storage is told that a thread is about to block: it then lets
// the workers go. Stop, a replacing Start and FreePlugin return while the
// registration is pending, and every update lands. The hand-over case holds
// a call inside the host object (its unit factory gated) that only the
// storage's notification lets go: Stop returns, so the hand-over told the
// storage before it blocked.
TEST_F(StrictRegistryTest, BlockingWaitsTellTheHostsStorageFirst) {
  struct Case {
    const char* name;
    bool callInside;
    std::function<void()> end;
  };
  const Case cases[] = {
      {"Stop", false, [&] { component_->Stop(); }},
      {"a replacing Start", false, [&] { component_->Start(&services_->Directory()); }},
      {"Stop with a call inside", true, [&] { component_->Stop(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const Watchdog watchdog(60s, std::string("ending the component: ") + c.name);
    CompletingService service;
    Testing::GateFactory gate;
    PorControl::SetUnitFactory(&gate);
    services_->Writes().SetPlanner([](const WriteTicket& ticket) {
      return ticket.kind == WriteKind::kRegister ? JobPlan() : JobPlan().Inline();
    });
    services_->Writes().Pause();
    component_->Start(&services_->Directory());
    for (int i = 0; i < 3; ++i) service_->IncrementCounters({"a"}, 1);

    std::thread inside;
    if (c.callInside) {
      gate.Arm();
      inside = std::thread([&] { service_->IncrementCounters({"a"}, 1); });
      gate.WaitForHeld(1);
    }
    service.storage.onWait = [&] {
      services_->Writes().Resume();
      gate.Release();
    };
    AsyncServiceControl::SetAsyncService(&service);
    c.end();
    AsyncServiceControl::SetAsyncService(nullptr);
    EXPECT_GE(service.storage.told.load(), 1u);
    if (inside.joinable()) inside.join();
    services_->Writes().Resume();
    component_->Stop();
    services_->Writes().Drain();
    PorControl::SetUnitFactory(nullptr);

    EXPECT_EQ(Stored(), (Counters{{"a", c.callInside ? 4u : 3u}}));
    EXPECT_TRUE(ErrorRecords(Host::TakeTraceRecords()).empty());
  }
}

}  // namespace
