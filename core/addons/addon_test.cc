#include "core/addons/addon_impl.h"

#include <gtest/gtest.h>

#include <string>

#include "common/trace.h"
#include "core/addons/impl/loader_provider_client.h"
#include "tests/support/vtable_slot_test_support.h"

namespace {

int gOffered = 0;

class TestAddon : public Core::AddonImpl {
 public:
  TestAddon() { SetCastEntry("PN4Test7OfferedE", &gOffered); }
  std::string GetName() const override { return "TestAddonWithALongName"; }
  int32_t GetRevision() const override { return 77; }
};

// Restores the process-wide settings that SetEnvironment changes.
class AddonTest : public testing::Test {
 protected:
  void TearDown() override {
    Common::SetTraceThreshold(2);
    // The stored provider may be a local of the finished test, but only its address is compared
    // here. Replacing it with null raises the client's assertion, which by default reports and
    // continues.
    Core::SetAddonLoaderProvider(nullptr);
  }
};

class SomeProvider : public Core::AddonLoaderProvider {
 public:
  std::shared_ptr<Core::AddonsLoader> GetLoader() override { return nullptr; }
};

TEST_F(AddonTest, SetEnvironmentStoresThresholdAndLoaderProvider) {
  TestAddon addon;
  SomeProvider provider;

  addon.SetEnvironment(AddonEnvironment{&provider, 4});

  EXPECT_EQ(Common::GetTraceThreshold(), 4);
  EXPECT_EQ(&Core::GetAddonLoaderProvider(), &provider);
}

TEST_F(AddonTest, OperationsSitInTheDescribedSlots) {
  TestAddon object;
  Core::Addon* addon = &object;

  EXPECT_EQ(Testing::CallSlot<void*>(addon, 3, "PN4Test7OfferedE"), &gOffered);
  EXPECT_EQ(Testing::CallSlot<void*>(addon, 3, "PN4Test5OtherE"), nullptr);
  // The string comes back through memory that the caller supplies, unlike the pointer and integer
  // results around it.
  EXPECT_EQ(Testing::CallMemoryResultSlot<std::string>(addon, 4), "TestAddonWithALongName");
  EXPECT_EQ(Testing::CallSlot<int32_t>(addon, 5), 77);
  const AddonEnvironment environment{nullptr, 5};
  Testing::CallSlot<void>(addon, 6, &environment);
  EXPECT_EQ(Common::GetTraceThreshold(), 5);
}

TEST_F(AddonTest, AddonHostTableStartsWithAddAddon) {
  class Host : public AddonHost {
   public:
    void AddAddon(std::unique_ptr<Core::Addon>& addon) override { taken = std::move(addon); }
    std::unique_ptr<Core::Addon> taken;
  };
  Host host;
  std::unique_ptr<Core::Addon> addon = std::make_unique<TestAddon>();
  Core::Addon* raw = addon.get();

  // AddonHost has no virtual destructor, so AddAddon is slot 1. Its reference parameter travels as
  // a pointer, hence `&addon`.
  Testing::CallSlot<void>(static_cast<AddonHost*>(&host), 1, &addon);

  EXPECT_EQ(addon, nullptr);
  EXPECT_EQ(host.taken.get(), raw);
}

}  // namespace
