/*
 * Checks the controller's trigger list with triggers that write to a shared log, so that the order
 * of runs and deletions can be compared as a list of strings. Tests that add triggers build their
 * own Controller, which keeps those triggers out of the process-wide one. The log is declared
 * before the controller because triggers still write to it while the controller is destroyed.
 */
#include "core/addons/addon_controller.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/line_tag.h"
#include "core/addons/addon.h"
#include "tests/support/vtable_slot_test_support.h"

namespace {

using Log = std::vector<std::string>;

class NullHost : public AddonHost {
 public:
  void AddAddon(std::unique_ptr<Core::Addon>& addon) override { static_cast<void>(addon); }
};

class LoggingTrigger : public Core::AddonLoadingTrigger {
 public:
  LoggingTrigger(Log* log, std::string label, bool fail = false)
      : log_(log), label_(std::move(label)), fail_(fail) {}
  ~LoggingTrigger() override { log_->push_back("deleted " + label_); }
  void OnLoadAddons(AddonHost& host) override {
    log_->push_back("ran " + label_);
    lastHost = &host;
    // Thrown after the log entry, so a failing trigger still shows that it ran.
    if (fail_) throw Common::Error(0x024F0097, Common::MakeLineTag("test", "OnLoadAddons", 1));
  }
  AddonHost* lastHost = nullptr;

 private:
  Log* log_;
  std::string label_;
  bool fail_;
};

TEST(AddonControllerTest, TriggersRunFrontToBackOnEveryLoad) {
  Log log;
  NullHost host;
  Core::Detail::Controller controller;
  auto first = std::make_unique<LoggingTrigger>(&log, "first");
  // Taken before the move empties `first`; it stays valid because the controller keeps the trigger
  // for its own lifetime.
  LoggingTrigger* firstRaw = first.get();
  controller.AddTrigger(std::move(first));
  controller.AddTrigger(std::make_unique<LoggingTrigger>(&log, "second"));

  controller.RunTriggers(host);
  controller.RunTriggers(host);

  EXPECT_EQ(log, (Log{"ran first", "ran second", "ran first", "ran second"}));
  EXPECT_EQ(firstRaw->lastHost, &host);
}

TEST(AddonControllerTest, DestructionReleasesTriggersFrontToBack) {
  Log log;
  {
    // The inner scope ends the controller's life before the log is read.
    Core::Detail::Controller controller;
    controller.AddTrigger(std::make_unique<LoggingTrigger>(&log, "first"));
    controller.AddTrigger(std::make_unique<LoggingTrigger>(&log, "second"));
  }
  EXPECT_EQ(log, (Log{"deleted first", "deleted second"}));
}

TEST(AddonControllerTest, FailingTriggerStopsTheRunAndPropagates) {
  Log log;
  NullHost host;
  Core::Detail::Controller controller;
  controller.AddTrigger(std::make_unique<LoggingTrigger>(&log, "failing", true));
  controller.AddTrigger(std::make_unique<LoggingTrigger>(&log, "later"));

  try {
    controller.RunTriggers(host);
    ADD_FAILURE() << "expected the trigger's error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), 0x024F0097u);
  }

  // RunTriggers has no handler, so the exception leaves its loop before "later" is reached.
  EXPECT_EQ(log, (Log{"ran failing"}));
}

// Slots count from 1: the destructor and the deleting destructor take 1 and 2, which puts
// AddTrigger at 3.
TEST(AddonControllerTest, AddTriggerIsTheThirdSlot) {
  Log log;
  NullHost host;
  Core::Detail::Controller controller;
  Core::AddonController* asInterface = &controller;
  std::unique_ptr<Core::AddonLoadingTrigger> trigger =
      std::make_unique<LoggingTrigger>(&log, "slot");

  // A by-value unique_ptr argument travels as a pointer to the caller's object.
  Testing::CallSlot<void>(asInterface, 3, &trigger);

  EXPECT_EQ(trigger, nullptr) << "the controller must take the trigger";
  controller.RunTriggers(host);
  EXPECT_EQ(log, (Log{"ran slot"}));
}

TEST(AddonControllerTest, GetAddonControllerAlwaysAnswersTheSameController) {
  EXPECT_EQ(&Core::GetAddonController(), &Core::GetAddonController());
}

}  // namespace
