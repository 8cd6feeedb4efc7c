/*
 * Runs the registry service against a real store and scheduler, and checks what reaches the
 * handlers and what ends up stored. Writes go in through Register and Update, their results arrive
 * at RecordingHandler objects, and Stored reads the counters back from the store. Drain comes
 * before the checks wherever a write may still be running on a worker. Each test runs once with
 * units from the in-memory factory and once with the host's.
 */
#include "host/services/object_registry_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/por/in_memory_unit_factory.h"
#include "host/por/host_unit_factory.h"
#include "host/services/counter_values.h"
#include "host/services/registry_errors.h"
#include "host/services/unit_builders_test_support.h"
#include "tests/support/vtable_slot_test_support.h"

namespace {

using namespace std::chrono_literals;
using HostServices::JobPlan;
using HostServices::Testing::Units;

constexpr Common::Guid kMachine{0x1234, 0x5678, 0x9ABC, {1, 1, 2, 3, 5, 8, 13, 21}};

// Keeps the results it receives, and on which thread.
class RecordingHandler final : public Async::ActionHandler {
 public:
  // May run on a worker while the test thread reads, hence the mutex around the results and the
  // thread id.
  void Completed(const Common::Error& result) override {
    std::lock_guard<std::mutex> lock(mutex_);
    results_.push_back(result);
    thread_ = std::this_thread::get_id();
  }
  // Returns a copy, so the caller can look at it after the lock is released.
  std::vector<Common::Error> Results() {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_;
  }
  std::thread::id Thread() {
    std::lock_guard<std::mutex> lock(mutex_);
    return thread_;
  }

 private:
  std::mutex mutex_;
  std::vector<Common::Error> results_;
  std::thread::id thread_;
};

class ObjectRegistryServiceTest : public testing::TestWithParam<const char*> {
 protected:
  // The parameter is turned into a std::string because comparing two const char pointers would
  // compare addresses, not text.
  Por::Construction::UnitFactory& Factory() {
    return std::string(GetParam()) == "host"
               ? static_cast<Por::Construction::UnitFactory&>(PorHost::GetHostUnitFactory())
               : Por::Construction::GetSharedUnitFactory();
  }

  // The key comes from the host factory whatever the parameter is, so in the in-memory run a key
  // of one factory must find an object built by the other. The map also stays empty if Read makes
  // no callback.
  std::map<std::string, uint64_t> Stored() {
    std::map<std::string, uint64_t> counters;
    const Por::UnitPtr key = HostServices::MakeCountersKey(kMachine, PorHost::GetHostUnitFactory());
    store.Read(*key, [&](const Por::View::Unit& object) {
      counters = HostServices::ReadCounterValues(object);
    });
    return counters;
  }

  // The order matters: the registry keeps references to the store and the scheduler, so it is
  // declared after them and destroyed before them.
  HostServices::ObjectStore store;
  HostServices::WriteScheduler scheduler{2};
  HostServices::ObjectRegistryService registry{store, scheduler};
  Units u{Factory()};
};

TEST_P(ObjectRegistryServiceTest, WritesCompleteOnceOnAWorkerWithTheStoresResult) {
  const Por::UnitPtr object = u.CountersObject(kMachine, u.Comp());
  const Por::UnitPtr key = u.Key(kMachine);
  const Por::UnitPtr patch = u.Packed(u.Comp("Values", u.Comp("a", u.Increment(2))));
  RecordingHandler registered, again, updated;

  Dml::ObjectRegistry& objects = registry;
  std::shared_ptr<Async::Job> first = objects.Register(*object, registered);
  // The first registration must be finished before the next two writes go in; otherwise the update
  // might run before its object exists, or the second Register might win over the first.
  scheduler.Drain();
  std::shared_ptr<Async::Job> second = objects.Register(*object, again);
  std::shared_ptr<Async::Job> third = objects.Update(*key, *patch, updated);
  scheduler.Drain();

  ASSERT_EQ(registered.Results().size(), 1u);
  EXPECT_TRUE(registered.Results()[0].IsSuccess());
  EXPECT_NE(registered.Thread(), std::this_thread::get_id());
  ASSERT_EQ(again.Results().size(), 1u);
  // The outer code says that the registration failed; the cause carries the more specific code.
  EXPECT_EQ(again.Results()[0].GetCode(), HostServices::kRegistrationFailedCode);
  EXPECT_EQ(again.Results()[0].GetCause().GetCode(), 0x00FC0020u);
  ASSERT_EQ(updated.Results().size(), 1u);
  EXPECT_TRUE(updated.Results()[0].IsSuccess());
  // The object was registered with no counters, so incrementing "a" by 2 starts from nothing and
  // gives 2.
  EXPECT_EQ(Stored(), (std::map<std::string, uint64_t>{{"a", 2}}));

  ASSERT_NE(first, nullptr);
  // Job numbers are checked only for being different; their order is not part of the test.
  EXPECT_NE(first->GetId(), second->GetId());
  EXPECT_NE(second->GetId(), third->GetId());
  EXPECT_FALSE(first->Describe().text.empty());
}

TEST_P(ObjectRegistryServiceTest, ChosenWritesCompleteInlineFailOrAreCancelled) {
  const Por::UnitPtr object = u.CountersObject(kMachine, u.Comp());
  const Por::UnitPtr key = u.Key(kMachine);
  const Por::UnitPtr patch = u.Packed(u.Comp("Values", u.Comp("a", u.Increment(1))));
  // 1: inline; 2: failed; 3: cancelled by its job before a worker takes
  // it; 4: cancelled.
  scheduler.SetPlanner([](const HostServices::WriteTicket& ticket) {
    // The plans go by sequence number, so the four writes below must stay in this order. The third
    // falls to the default plan and is cancelled through its job instead.
    switch (ticket.sequence) {
      case 1:
        return JobPlan().Inline();
      case 2:
        return JobPlan().Fail();
      case 4:
        return JobPlan().Cancel();
      default:
        return JobPlan();
    }
  });
  RecordingHandler handlers[4];

  registry.Register(*object, handlers[0]);
  // Checked without a Drain, which is what shows that the write ran inside Register.
  EXPECT_EQ(handlers[0].Results().size(), 1u) << "inline: completed before Register returned";
  EXPECT_EQ(handlers[0].Thread(), std::this_thread::get_id());
  registry.Update(*key, *patch, handlers[1]);
  // Without the pause a worker could perform the third write before Cancel reaches it.
  scheduler.Pause();
  // The returned job pointer is gone at the end of this statement; the reference that the
  // scheduler holds keeps the job alive until the write completes.
  registry.Update(*key, *patch, handlers[2])->Cancel();
  scheduler.Resume();
  registry.Update(*key, *patch, handlers[3]);
  scheduler.Drain();

  EXPECT_TRUE(handlers[0].Results().at(0).IsSuccess());
  EXPECT_EQ(handlers[1].Results().at(0).GetCode(), HostServices::kInjectedFailureCode);
  // Cancelling through the job and cancelling by plan report the same code.
  EXPECT_EQ(handlers[2].Results().at(0).GetCode(), 0x00F90002u);
  EXPECT_EQ(handlers[3].Results().at(0).GetCode(), 0x00F90002u);
  // A single performed update would show up here as "a" with the value 1.
  EXPECT_EQ(Stored(), (std::map<std::string, uint64_t>{})) << "no update was performed";
}

TEST_P(ObjectRegistryServiceTest, OperationsSitInTheirSlotsAndTheServiceIsOfferedByName) {
  ComponentManagement::Component& component = registry;
  auto* objects =
      static_cast<Dml::ObjectRegistry*>(component.CastByName("PN3Dml14ObjectRegistryE"));
  // Must hold before the slot calls below, which go through this pointer's table of virtual
  // functions; with a wrong address they would call something else.
  ASSERT_EQ(objects, static_cast<Dml::ObjectRegistry*>(&registry));
  // Inline completion means both handlers have their results when the calls return, so this test
  // needs no Drain.
  scheduler.SetPlanner([](const HostServices::WriteTicket&) { return JobPlan().Inline(); });
  const Por::UnitPtr object = u.CountersObject(kMachine, u.Comp());
  const Por::UnitPtr key = u.Key(kMachine);
  // A patch that changes nothing is enough here, since only the call and its successful result are
  // checked.
  const Por::UnitPtr patch = u.EmptyDiff();
  RecordingHandler registered, updated;

  // Register is slot 3, Update slot 5; shared pointers come back through a
  // hidden result pointer.
  Testing::CallMemoryResultSlot<std::shared_ptr<Async::Job>>(
      objects, 3, static_cast<const Por::View::Unit*>(object.get()),
      static_cast<Async::ActionHandler*>(&registered));
  // The casts spell out the parameter types, because a call by slot number has no declaration that
  // would convert a pointer to a derived class into one to its base.
  Testing::CallMemoryResultSlot<std::shared_ptr<Async::Job>>(
      objects, 5, static_cast<const Por::View::Unit*>(key.get()),
      static_cast<const Por::View::Unit*>(patch.get()),
      static_cast<Async::ActionHandler*>(&updated));

  ASSERT_EQ(registered.Results().size(), 1u);
  EXPECT_TRUE(registered.Results()[0].IsSuccess());
  ASSERT_EQ(updated.Results().size(), 1u);
  EXPECT_TRUE(updated.Results()[0].IsSuccess());
}

// The last argument supplies the suffix of the test names. GoogleTest allows only letters, digits
// and underscores there, so "in-memory" could not be used as it is.
INSTANTIATE_TEST_SUITE_P(BothFactories, ObjectRegistryServiceTest,
                         testing::Values("in-memory", "host"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "host" ? "HostUnits" : "AddonUnits";
                         });

}  // namespace
