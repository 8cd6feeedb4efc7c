// The code examples of headers, compiled from the headers' own comments
// (extract_header_example.cmake) and run: an example that no longer
// compiles, or no longer does what its header says, fails here.
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "common/async/action.h"
#include "common/async/async_test_support.h"
#include "common/async/bind_to_job.h"
#include "common/por/in_memory_unit_factory.h"
#include "common/por/unit_holder.h"
#include "common/por/value_tree.h"
#include "dml/object_registry.h"
#include "dml/object_registry_test_support.h"

// common/por/value_tree.h: Sum ("Reading") and MakeObject ("Building").
namespace ValueTreeExample {
#include "value_tree_building.inc"
#include "value_tree_reading.inc"
}  // namespace ValueTreeExample

// common/async/action.h: WriteAction.
namespace ActionExample {
#include "write_action.inc"
}  // namespace ActionExample

namespace {

TEST(HeaderExamplesTest, TheValueTreeExamplesSumTheQWordsOfTheObjectTheyBuild) {
  Por::Construction::UnitFactory& factory = Por::Construction::GetSharedUnitFactory();
  // {ID: 7, Tags: ["a"]}: the array adds nothing.
  EXPECT_EQ(ValueTreeExample::Sum(*ValueTreeExample::MakeObject(factory)), 7u);
  EXPECT_EQ(ValueTreeExample::Sum(*factory.CreateQWord(5)), 0u) << "not a composite";
}

// The action and every other holder of the units go as soon as Perform has
// returned; the registry reads the units when it completes the write, and
// they live until the job pointer goes.
TEST(HeaderExamplesTest, TheWriteActionKeepsItsUnitsUntilItsJobPointerGoes) {
  Dml::Testing::ScriptedRegistry registry;
  Async::Testing::RecordingHandler handler;
  Por::Construction::UnitFactory& factory = Por::Construction::GetSharedUnitFactory();
  std::shared_ptr<const Por::View::Unit> key = factory.CreateQWord(1);
  std::shared_ptr<const Por::View::Unit> patch = factory.CreateQWord(2);
  const std::weak_ptr<const Por::View::Unit> keyAlive = key;
  const std::weak_ptr<const Por::View::Unit> patchAlive = patch;
  std::shared_ptr<Async::Job> job;
  {
    ActionExample::WriteAction action(registry, {Por::View::SafeUnitHolder(std::move(key)),
                                                 Por::View::SafeUnitHolder(std::move(patch))});
    job = action.Perform(handler);
  }
  ASSERT_EQ(registry.Calls().size(), 1u);
  EXPECT_FALSE(keyAlive.expired());
  EXPECT_FALSE(patchAlive.expired());

  registry.Complete(0, Common::Error());  // reads the units, then reports
  EXPECT_EQ(handler.Calls(), 1);
  EXPECT_FALSE(patchAlive.expired()) << "the job pointer still holds them";

  job.reset();
  EXPECT_TRUE(keyAlive.expired());
  EXPECT_TRUE(patchAlive.expired());
}

}  // namespace
