// The write actions under the allocation-failure loop: Perform either
// starts the write, whose units then live until its job pointer goes (the
// registry completes after the action is gone), or throws the out-of-memory
// error without having left the units with the registry; nothing leaks
// either way. Under the sanitizers a unit freed too early is a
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
  Testing::AllocationFailureLoop loop(name);
  loop.BadAllocIsDocumented().Run([&] {
    Dml::Testing::ScriptedRegistry registry;
    Async::Testing::RecordingHandler handler;
    std::shared_ptr<Async::Job> job;
    {
      auto action = makeAction(&registry);  // the test's own set-up may throw std::bad_alloc
      try {
        job = action->Perform(handler);
      } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), Common::kOutOfMemoryCode);
        EXPECT_TRUE(registry.Calls().empty()) << "the registry was not left with the units";
        EXPECT_EQ(handler.Calls(), 0);
        return Testing::Outcome::kFailedAsDocumented;
      }
    }
    EXPECT_EQ(registry.Calls().size(), 1u);
    registry.Complete(0, Common::Error());
    EXPECT_EQ(handler.Calls(), 1);
    return Testing::Outcome::kCompleted;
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
