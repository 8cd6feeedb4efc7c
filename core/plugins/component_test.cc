/*
 * Pins the order of the component interface's virtual operations, their default behaviour and
 * destruction through the table. One component answers with recognisable values or log entries, so
 * a call by slot number shows which operation ran. A second one overrides just three getters,
 * which leaves the defaults open to inspection.
 */
#include "core/plugins/component.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/vtable_slot_test_support.h"

namespace {

int gInterface = 0;

// Records which operation ran, so that each slot can be identified.
class RecordingComponent : public ComponentManagement::Component {
 public:
  RecordingComponent() { SetCastEntry("PN4Test9InterfaceE", &gInterface); }
  int32_t GetModuleCode() const override { return 42; }
  const std::string& GetName() const override { return name_; }
  uint64_t GetRevision() const override { return 0x1122334455667788ull; }
  // False is the opposite of the default, so the check of slot 7 cannot pass by reaching the base
  // version.
  bool IsEnabled() const override { return false; }
  void Start(ComponentRegistry* registry) override {
    calls.push_back("Start");
    startedWith = registry;
  }
  void Stop() override { calls.push_back("Stop"); }
  void ExtraHook1() override { calls.push_back("ExtraHook1"); }
  void ExtraHook2() override { calls.push_back("ExtraHook2"); }

  std::vector<std::string> calls;
  ComponentRegistry* startedWith = nullptr;

 private:
  std::string name_ = "Recording";
};

// Keeps every default.
class DefaultComponent : public ComponentManagement::Component {
 public:
  int32_t GetModuleCode() const override { return 1; }
  const std::string& GetName() const override { return name_; }
  uint64_t GetRevision() const override { return 1; }

 private:
  std::string name_ = "Default";
};

TEST(ComponentTest, OperationsSitInTheDescribedSlots) {
  RecordingComponent object;
  ComponentManagement::Component* component = &object;
  // Serves as an address to compare: Start stores the pointer and nothing dereferences it.
  auto* registry = reinterpret_cast<ComponentRegistry*>(&gInterface);

  // Slots count from 1. The two destructor entries take 1 and 2, so CastByName is 3 and ExtraHook2
  // ends the table at 11.
  EXPECT_EQ(Testing::CallSlot<void*>(component, 3, "PN4Test9InterfaceE"), &gInterface);
  EXPECT_EQ(Testing::CallSlot<int32_t>(component, 4), 42);
  // Comparing addresses shows that the slot returns a reference to the stored name, not to a copy.
  EXPECT_EQ(&Testing::CallSlot<const std::string&>(component, 5), &object.GetName());
  EXPECT_EQ(Testing::CallSlot<uint64_t>(component, 6), 0x1122334455667788ull);
  EXPECT_FALSE(Testing::CallSlot<bool>(component, 7));
  Testing::CallSlot<void>(component, 8, registry);
  Testing::CallSlot<void>(component, 9);
  Testing::CallSlot<void>(component, 10);
  Testing::CallSlot<void>(component, 11);

  EXPECT_EQ(object.calls, (std::vector<std::string>{"Start", "Stop", "ExtraHook1", "ExtraHook2"}));
  EXPECT_EQ(object.startedWith, registry);
}

TEST(ComponentTest, DefaultsAreEnabledAndDoNothing) {
  DefaultComponent component;

  EXPECT_TRUE(component.IsEnabled());
  component.Start(nullptr);
  component.Stop();
  component.ExtraHook1();
  component.ExtraHook2();
  EXPECT_EQ(component.CastByName("PN4Test9InterfaceE"), nullptr) << "nothing offered by default";
}

TEST(ComponentTest, DeletingDestructorIsTheSecondSlot) {
  struct Watched : DefaultComponent {
    explicit Watched(bool* destroyed) : destroyed_(destroyed) {}
    ~Watched() override { *destroyed_ = true; }
    // Points outside the object, so the flag can still be read once the object is gone.
    bool* destroyed_;
  };
  bool destroyed = false;
  ComponentManagement::Component* component = new Watched(&destroyed);

  // Slot 2 destroys the object and also frees its memory, so a delete after this call would be a
  // double free.
  Testing::CallSlot<void>(component, 2);

  EXPECT_TRUE(destroyed);
}

}  // namespace
