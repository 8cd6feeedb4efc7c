/*
 * Takes one directory through an offer and a withdrawal, then checks the counts left behind.
 */
#include "host/services/component_directory.h"

#include <gtest/gtest.h>

#include "host/services/machine_manager_service.h"

namespace {

TEST(ComponentDirectoryTest, AnswersWhatIsOfferedAndCountsTheQuestions) {
  HostServices::MachineManagerService machines(Common::Guid{}, "/nonexistent/machine-id");
  HostServices::ComponentDirectory directory;
  ComponentRegistry& registry = directory;

  EXPECT_EQ(registry.GetComponent(145), nullptr);
  directory.Offer(145, &machines);
  EXPECT_EQ(registry.GetComponent(145), &machines);
  EXPECT_EQ(registry.GetComponent(273), nullptr);
  directory.Withdraw(145);
  EXPECT_EQ(registry.GetComponent(145), nullptr);

  // Asked before the offer, during it and after the withdrawal: a miss counts like a hit, and
  // withdrawing does not reset the tally.
  EXPECT_EQ(directory.Lookups(145), 3u);
  EXPECT_EQ(directory.Lookups(273), 1u);
  EXPECT_EQ(directory.Lookups(1), 0u);
}

}  // namespace
