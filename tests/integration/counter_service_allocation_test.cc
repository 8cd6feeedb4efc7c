// The counter service under the allocation-failure loop, through the .so:
// Start, one IncrementCounters and one SetCounters call, with the registry
// completing on its worker thread. The program's heap functions fail each
// allocation in turn, the add-on's and the host's alike.
//
// Start either starts the service or throws a Common::Error (its documented
// channel); a counter call never throws into the calling thread: it writes
// its patch, or writes nothing and is traced once as a failed update.
// Nothing leaks, and the next call works.
//
// The host's factory takes every unit block from the heap here (no blocks
// recycled across threads), so that each is failed in turn too.
//
// The registry waits a little before each write, so that the calling
// thread's allocations all come before the worker's and every run fails the
// same allocation points.
//
// And the add-on's own allocations per call, counted apart from the host's
// (the patch its factory builds, the registry's write): none once the host
// object is warm, with the registry completing inline and on its workers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "host/por/por_control.h"
#include "tests/integration/counter_service_test_support.h"
#include "tests/integration/strict_registry_test_support.h"
#include "tests/support/allocation_failure_loop_test_support.h"
#include "tests/support/failing_allocator_test_support.h"

namespace {

using namespace std::chrono_literals;
using Testing::AllocationFailureLoop;
using Testing::Outcome;

class CounterServiceAllocationTest : public Testing::CounterServiceTest {
 public:
  void SetUp() override {
    PorControl::RecycleUnitBlocks(false);
    CounterServiceTest::SetUp();
    services_->Writes().SetPlanner(
        [](const HostServices::WriteTicket&) { return HostServices::JobPlan().After(2ms); });
  }

  void TearDown() override {
    CounterServiceTest::TearDown();
    PorControl::RecycleUnitBlocks(true);
  }

  // The stored value of `name`. The test's own reading may meet the armed
  // failure (the store's key lookup allocates); it then reads again, as
  // only one allocation fails per run.
  uint64_t Counter(const Por::PropertyName& name) {
    for (;;) {
      try {
        uint64_t value = 0;
        services_->Objects().Read(*key_, [&name, &value](const Por::View::Unit& object) {
          value = HostServices::ReadCounter(object, name).value_or(0);
        });
        return value;
      } catch (const std::bad_alloc&) {
      }
    }
  }

  void Drain() { services_->Writes().Drain(); }

  // One call whose write the registry fails, so that what tracing a failed
  // update makes on first use exists before the loop counts.
  template <class Call>
  void WarmUpTheFailurePath(Call call) {
    services_->Writes().SetPlanner(
        [](const HostServices::WriteTicket&) { return HostServices::JobPlan().Fail(); });
    call(0);
    Drain();
    services_->Writes().SetPlanner(
        [](const HostServices::WriteTicket&) { return HostServices::JobPlan().After(2ms); });
    ReferenceHost::Host::TakeTraceRecords();
  }

  // For the loops below, which drive the fixture from outside.
  using AddonHostTest::host_;
  using CounterServiceTest::component_;
  using CounterServiceTest::plugin_;
  using CounterServiceTest::service_;
  using CounterServiceTest::services_;
  using CounterServiceTest::StartAndSettle;

  Por::UnitPtr key_ = Key();
};

TEST_F(CounterServiceAllocationTest, StartStartsTheServiceOrThrowsACommonError) {
  // What a failing Start and a traced registration failure make on first
  // use exists before the loop counts.
  services_->Machines().FailWith(
      Common::Error(0x00910004, Common::MakeLineTag("tests/integration", "T", 1)));
  StartFailure();
  services_->Machines().FailWith(Common::Error());
  WarmUpTheFailurePath([&](uint64_t) { StartAndSettle(); });
  component_->Stop();
  services_->Objects().Clear();

  AllocationFailureLoop("Start through the .so")
      .TearDown([&] {
        component_->Stop();
        services_->Writes().Drain();
        services_->Objects().Clear();
        ReferenceHost::Host::TakeTraceRecords();
      })
      .Run([&] {
        try {
          component_->Start(&services_->Directory());
        } catch (const Common::Error& error) {
          EXPECT_EQ(error.GetCode(), Common::kOutOfMemoryCode);
          return Outcome::kFailedAsDocumented;
        }
        services_->Writes().Drain();
        bool registered = false;
        for (bool read = false; !read;) {
          try {
            registered = services_->Objects().Read(*key_, [](const Por::View::Unit&) {});
            read = true;
          } catch (const std::bad_alloc&) {
          }
        }
        // A registration that ran out of memory is traced, not thrown.
        return registered ? Outcome::kCompleted : Outcome::kFailedAsDocumented;
      });
}

// Runs `call` (which brings the counter `counter` from its value before
// the run to that value + 1) under the loop; `prepare` runs before each run
// and `finish` after it, both outside the loop's count.
template <class Call, class Prepare = void (*)(), class Finish = void (*)()>
void RunCounterCallLoop(
    CounterServiceAllocationTest& test, const char* name, const Por::PropertyName& counter,
    Call call, Prepare prepare = [] {}, Finish finish = [] {}) {
  test.WarmUpTheFailurePath(call);
  uint64_t before = 0;
  AllocationFailureLoop(name)
      .SetUp([&] {
        prepare();
        before = test.Counter(counter);
      })
      .TearDown([&] {
        finish();
        ReferenceHost::Host::TakeTraceRecords();
      })
      .Run([&] {
        call(before);
        test.Drain();
        const uint64_t after = test.Counter(counter);
        if (after == before + 1) return Outcome::kCompleted;
        EXPECT_EQ(after, before) << "a failed call writes nothing";
        // Traced once as a failed update (the job machinery may trace the
        // failure of its own step beside it).
        size_t failedUpdates = 0;
        for (const LoggingControl::Record& error :
             Testing::ErrorRecords(ReferenceHost::Host::TakeTraceRecords())) {
          failedUpdates += error.chain.at(0).code == 0x024F0003u ? 1 : 0;
        }
        EXPECT_EQ(failedUpdates, 1u)
            << "a call that changed nothing is traced once as a failed update";
        return Outcome::kFailedAsDocumented;
      });
}

TEST_F(CounterServiceAllocationTest, IncrementCountersWritesItsPatchOrNothingAndNeverThrows) {
  StartAndSettle();
  const Statistics::CounterIdentifiers names{"a"};  // made before the loop
  service_->SetCounters(names, 10);                 // the counter exists before the loop
  Drain();
  RunCounterCallLoop(*this, "IncrementCounters through the .so", "a",
                     [&](uint64_t) { service_->IncrementCounters(names, 1); });
}

TEST_F(CounterServiceAllocationTest, SetCountersWritesItsPatchOrNothingAndNeverThrows) {
  StartAndSettle();
  const Statistics::CounterIdentifiers names{"b"};
  service_->SetCounters(names, 10);
  Drain();
  RunCounterCallLoop(*this, "SetCounters through the .so", "b",
                     [&](uint64_t before) { service_->SetCounters(names, before + 1); });
}

// A fresh host object per run: its cache of update blocks is empty, so the
// call allocates its block, and a block that cannot be allocated leaves
// the call traced as a failed update that wrote nothing. (The loops above
// run on a warm host object, whose calls take their blocks from its cache.)
TEST_F(CounterServiceAllocationTest, ACallOfAFreshHostObjectAllocatesItsBlockOrIsTraced) {
  StartAndSettle();
  const Statistics::CounterIdentifiers names{"fresh"};
  service_->SetCounters(names, 10);
  Drain();
  RunCounterCallLoop(
      *this, "IncrementCounters on a fresh host object, through the .so", "fresh",
      [&](uint64_t) { service_->IncrementCounters(names, 1); }, [&] { StartAndSettle(); },
      [&] {
        component_->Stop();
        Drain();
      });
}

// Ends a started host with `end` (Stop, a Start that replaces it, FreePlugin;
// it answers whether the host went, and a failed Start throws) while one
// write of it is in flight on the registry's worker, which reads the key and
// the patch only when it performs the write, 20 ms later. The host's soft
// shutdown must wait for that write whatever allocation fails: `end` throws
// nothing but Start's documented error, and once the old host is gone the
// counter holds the write, or the registry failed it and it was traced as a
// failed update. An early return would leave the write to read freed units
// (which the sanitizer presets report).
// `restore` brings back a component if `end` removed it.
template <class End, class Restore>
void RunEndWithAWriteInFlight(CounterServiceAllocationTest& test, const char* name, End end,
                              Restore restore) {
  const Statistics::CounterIdentifiers names{"w"};
  const auto startWithAWriteInFlight = [&](uint64_t& before) {
    test.StartAndSettle();
    before = test.Counter("w");
    test.services_->Writes().SetPlanner(
        [](const HostServices::WriteTicket&) { return HostServices::JobPlan().After(20ms); });
    test.service_->IncrementCounters(names, 1);
  };
  // What a traced registration and update failure make on first use, the
  // counter and what its first write makes exist before the loop counts.
  test.WarmUpTheFailurePath([&](uint64_t) {
    test.StartAndSettle();
    test.service_->IncrementCounters(names, 1);
  });
  test.component_->Stop();
  uint64_t before = 0;
  startWithAWriteInFlight(before);
  test.component_->Stop();
  test.Drain();
  ReferenceHost::Host::TakeTraceRecords();
  AllocationFailureLoop(name)
      .SetUp([&] { startWithAWriteInFlight(before); })
      .TearDown([&] {
        restore();
        test.component_->Stop();
        test.Drain();
        test.services_->Writes().SetPlanner({});
        ReferenceHost::Host::TakeTraceRecords();
      })
      .Run([&] {
        bool oldHostGone = true;
        try {
          oldHostGone = end();
        } catch (const Common::Error& error) {
          EXPECT_EQ(error.GetCode(), Common::kOutOfMemoryCode);
          oldHostGone = false;  // a failed Start keeps the started host
        }
        if (!oldHostGone) return Outcome::kFailedAsDocumented;
        // Read before anything waits for the registry: the write must be in
        // by now.
        const uint64_t after = test.Counter("w");
        if (after == before + 1) return Outcome::kCompleted;
        EXPECT_EQ(after, before) << "the old host went before its write completed";
        size_t failedUpdates = 0;
        for (const LoggingControl::Record& error :
             Testing::ErrorRecords(ReferenceHost::Host::TakeTraceRecords())) {
          failedUpdates += error.chain.at(0).code == 0x024F0003u ? 1 : 0;
        }
        EXPECT_EQ(failedUpdates, 1u) << "a write that changed nothing is traced as a failed update";
        return Outcome::kFailedAsDocumented;
      });
}

TEST_F(CounterServiceAllocationTest, StopWaitsForTheWriteInFlightWhateverAllocationFails) {
  RunEndWithAWriteInFlight(
      *this, "Stop with a write in flight, through the .so",
      [&] {
        component_->Stop();
        return true;
      },
      [] {});
}

TEST_F(CounterServiceAllocationTest, AStartThatReplacesTheHostWaitsForTheOldHostsWriteInFlight) {
  RunEndWithAWriteInFlight(
      *this, "Start replacing a host with a write in flight, through the .so",
      [&] {
        component_->Start(&services_->Directory());
        return true;
      },
      [] {});
}

TEST_F(CounterServiceAllocationTest, FreePluginWithoutStopWaitsForTheWriteInFlight) {
  bool freed = false;
  RunEndWithAWriteInFlight(
      *this, "FreePlugin without Stop with a write in flight, through the .so",
      [&] {
        // A FreePlugin that fails keeps the component and its host.
        freed = host_->FreePlugin(*plugin_, host_->Records().back().id).IsSuccess();
        return freed;
      },
      [&] {
        if (!freed) return;
        freed = false;
        ASSERT_TRUE(host_->LoadComponents(*plugin_).IsSuccess());
        component_ = host_->Records().back().component;
        service_ = &ReferenceHost::Host::CastToCounterService(*component_);
      });
  // The fixture frees the component it made, by its number.
  component_->Stop();
  Drain();
  EXPECT_TRUE(host_->FreePlugin(*plugin_, host_->Records().back().id).IsSuccess());
  component_ = nullptr;
}

// Two threads call at once while runs of allocations fail, of every length
// from 1 to 12: a call whose patch finds no memory is traced as a failed
// update whose cause is the shared out-of-memory error, and when the run
// also takes the node of that update error but ends before the cause is
// attached, the shared node is cloned while the other thread takes and
// drops references to it. The ThreadSanitizer preset reports any access to
// its count that is not atomic. The calls never throw; the counter ends at
// its value plus the calls that found memory.
TEST_F(CounterServiceAllocationTest, TwoThreadsShortOfMemoryAtOnceShareTheOutOfMemoryError) {
  const Testing::Watchdog watchdog(300s, "two threads short of memory");
  StartAndSettle();
  const Statistics::CounterIdentifiers names{"a"};
  service_->SetCounters(names, 10);
  Drain();
  WarmUpTheFailurePath([&](uint64_t) { service_->IncrementCounters(names, 1); });

  std::atomic<int> ready{0};
  std::atomic<bool> stop{false};
  const auto caller = [&] {
    // A first call with memory, so that the thread's storage in every
    // module it calls exists (the C library allocates it on first use).
    service_->SetCounters(names, 10);
    ready.fetch_add(1);
    while (!stop.load()) service_->IncrementCounters(names, 1);
  };
  std::thread first(caller);
  std::thread second(caller);
  while (ready.load() != 2) std::this_thread::yield();
  for (int run = 0; run < 3000; ++run) {
    Testing::FailAllocations(1, 1 + run % 12);
    for (int spin = 0; spin < 200; ++spin) std::this_thread::yield();
  }
  Testing::StopFailingAllocations();
  stop = true;
  first.join();
  second.join();
  Drain();

  EXPECT_GE(Counter("a"), 10u);
  ReferenceHost::Host::TakeTraceRecords();
}

// The add-on's own blocks per call once warm, with the registry inline (0
// workers) and on 2 workers; calls go in rounds of a few in flight, as a
// caller that calls faster than one write takes.
class CounterServiceOwnAllocationTest : public Testing::CounterServiceTest,
                                        public ::testing::WithParamInterface<unsigned> {
 protected:
  unsigned Workers() const override { return GetParam(); }
};

TEST_P(CounterServiceOwnAllocationTest, AWarmHostObjectAllocatesNothingOfItsOwnPerCall) {
  StartAndSettle();
  const Statistics::CounterIdentifiers names{"a", "b"};
  constexpr int kRounds = 50;
  constexpr int kInFlight = 4;
  const auto calls = [&] {
    for (int round = 0; round < kRounds; ++round) {
      for (int i = 0; i < kInFlight; ++i) {
        service_->IncrementCounters(names, 1);
        service_->SetCounters(names, 7);
      }
      services_->Writes().Drain();
    }
  };
  calls();  // warm
  // The component's table of virtual functions lies in the add-on.
  Testing::WatchAllocationsOfObjectAt(*reinterpret_cast<void* const*>(service_));
  calls();
  const uint64_t own = Testing::WatchedAllocationCount();
  Testing::WatchAllocationsOfObjectAt(nullptr);
  EXPECT_EQ(own, 0u) << "the add-on allocated " << own << " blocks of its own in "
                     << 2 * kRounds * kInFlight << " calls";
  EXPECT_EQ(Stored().count("a"), 1u) << "the writes were not made";
}

INSTANTIATE_TEST_SUITE_P(Registry, CounterServiceOwnAllocationTest, ::testing::Values(0u, 2u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                           return std::to_string(info.param) + "Workers";
                         });

}  // namespace
