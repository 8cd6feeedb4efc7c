// The write actions under the allocation-failure loop: Perform either
// starts the write, whose units then live until its job pointer goes (the
// registry completes after the action is gone), or throws std::bad_alloc;
// nothing leaks either way. Under the sanitizers a unit freed too early is a
// use-after-free at the completion.
#include <gtest/gtest.h>

#include <memory>

#include "common/async/async_test_support.h"
#include "common/por/in_memory_unit_factory.h"
#include "dml/object_registry_test_support.h"
#include "dml/write_actions.h"
#include "tests/support/allocation_failure_loop_test_support.h"

namespace {

Por::View::SafeUnitHolder Holder() {
  return Por::View::SafeUnitHolder(Por::Construction::GetSharedUnitFactory().CreateQWord(7));
}

template <class MakeAction>
void RunLoop(const char* name, MakeAction makeAction) {
  TestSupport::AllocationFailureLoop loop(name);
  loop.BadAllocIsDocumented().Run([&] {
    DmlTest::ScriptedRegistry registry;
    AsyncTest::RecordingHandler handler;
    std::shared_ptr<Async::Job> job;
    {
      auto action = makeAction(&registry);
      job = action->Perform(handler);  // a std::bad_alloc leaves here
    }
    EXPECT_EQ(registry.Calls().size(), 1u);
    registry.Complete(0, Common::Error());
    EXPECT_EQ(handler.Calls(), 1);
    return TestSupport::Outcome::kCompleted;
  });
}

TEST(WriteActionsAllocationTest, RegisterUpdateAndRegisterIfAbsent) {
  RunLoop("Register", [](Dml::ObjectRegistry* registry) {
    return std::make_unique<Dml::Actions::Register>(registry, Holder());
  });
  RunLoop("Update", [](Dml::ObjectRegistry* registry) {
    return std::make_unique<Dml::Actions::Update>(registry, Holder(), Holder());
  });
  RunLoop("RegisterIfAbsent", [](Dml::ObjectRegistry* registry) {
    return std::make_unique<Dml::Actions::RegisterIfAbsent>(registry, Holder());
  });
}

}  // namespace
