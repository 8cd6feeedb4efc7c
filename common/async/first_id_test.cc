// Identifiers start at 1 in a fresh process. A program of its own, so that
// no other test has taken an identifier before.
#include <gtest/gtest.h>

#include "common/async/async_test_support.h"
#include "common/async/base_job.h"
#include "common/async/descriptive_entity_base.h"
#include "common/async/job_control.h"

namespace {

class PlainJob : public Async::BaseJob {
 public:
  void Cancel() override {}
};

TEST(FirstIdTest, TheFirstEntityAndTheFirstControlOfAProcessGetOne) {
  const Async::JobControl control;  // made first: takes no entity identifier
  const Async::CommonDescriptiveEntity entity(Async::Testing::kTestTag, u"first");
  const PlainJob job;

  EXPECT_EQ(control.GetId(), 1u);
  EXPECT_EQ(entity.GetId(), 1u);
  EXPECT_EQ(job.GetId(), 2u);
}

}  // namespace
