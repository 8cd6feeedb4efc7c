// The add-on's entry points under the allocation-failure loop, called
// through the .so as the reference host calls them: LoadAddons,
// LoadComponents and FreePlugin. The program's heap functions fail each
// allocation in turn, the add-on's and the host's alike (the add-on, opened
// with dlopen, binds to them). Each call then either completes or lets
// std::bad_alloc leave it, as these host-called operations document, and
// leaves nothing behind that the host does not know of.
#include <gtest/gtest.h>

#include <string>

#include "tests/integration/addon_host_test_support.h"
#include "tests/support/allocation_failure_loop_test_support.h"

namespace {

using Testing::AddonHostTest;
using Testing::AllocationFailureLoop;
using Testing::Outcome;

constexpr uint32_t kUnknownId = 999;
constexpr uint32_t kUnknownComponentCode = 0x01BB0001;  // FreePlugin of an unknown identifier

TEST_F(AddonHostTest, LoadAddonsOffersTheAddonOrThrows) {
  host_->LoadAddons();  // opens the library outside the loop
  host_->DeleteAddon(0);
  host_->ForgetHistory();

  AllocationFailureLoop("LoadAddons through the .so")
      .TearDown([&] {
        while (!host_->Addons().empty()) host_->DeleteAddon(0);
        host_->ForgetHistory();
      })
      .BadAllocIsDocumented()
      .Run([&] {
        host_->LoadAddons();
        EXPECT_EQ(host_->Addons().size(), 1u);
        EXPECT_EQ(host_->Offers().size(), 1u);
        return Outcome::kCompleted;
      });
}

TEST_F(AddonHostTest, LoadComponentsRegistersTheComponentOrThrows) {
  host_->LoadAddons();  // opens the library outside the loop
  host_->DeleteAddon(0);
  Core::PluginLifecycle* plugin = nullptr;

  // A fresh add-on for each run: a component whose RegisterComponent threw
  // stays with the plugin (the host may have kept it before throwing), so
  // the run ends by deleting the add-on, which releases it.
  AllocationFailureLoop("LoadComponents through the .so")
      .SetUp([&] {
        host_->LoadAddons();
        plugin = &ReferenceHost::Host::CastToPluginLifecycle(*host_->Addons().front());
        host_->ForgetHistory();
      })
      .TearDown([&] {
        for (const ComponentRecord& record : host_->Records()) {
          EXPECT_TRUE(host_->FreePlugin(*plugin, record.id).IsSuccess());
        }
        host_->DeleteAddon(0);
        host_->ForgetHistory();
      })
      .BadAllocIsDocumented()
      .Run([&] {
        const Common::Error loaded = host_->LoadComponents(*plugin);
        if (loaded.IsFailure()) {
          EXPECT_EQ(loaded.GetCode(), Common::kOutOfMemoryCode);
          return Outcome::kFailedAsDocumented;
        }
        EXPECT_EQ(host_->Records().size(), 1u);
        return Outcome::kCompleted;
      });
}

TEST_F(AddonHostTest, FreePluginReleasesTheComponentOrAnswersTheUnknownIdentifier) {
  Core::PluginLifecycle& plugin = LoadPlugin();
  host_->ForgetHistory();
  uint32_t id = 0;

  AllocationFailureLoop("FreePlugin through the .so")
      .SetUp([&] {
        ASSERT_TRUE(host_->LoadComponents(plugin).IsSuccess());
        id = host_->Records().back().id;
      })
      .TearDown([&] {
        // A component the failing run did not free is freed here.
        static_cast<void>(host_->FreePlugin(plugin, id));
        host_->ForgetHistory();
      })
      .BadAllocIsDocumented()  // making the unknown-identifier error's message
      .Run([&] {
        const Common::Error unknown = host_->FreePlugin(plugin, kUnknownId);
        EXPECT_TRUE(unknown.GetCode() == kUnknownComponentCode ||
                    unknown.GetCode() == Common::kOutOfMemoryCode)
            << std::hex << unknown.GetCode();
        const Common::Error freed = host_->FreePlugin(plugin, id);
        EXPECT_TRUE(freed.IsSuccess());
        const Common::Error again = host_->FreePlugin(plugin, id);
        EXPECT_TRUE(again.IsFailure()) << "the component was not freed";
        return unknown.GetCode() == kUnknownComponentCode &&
                       again.GetCode() == kUnknownComponentCode
                   ? Outcome::kCompleted
                   : Outcome::kFailedAsDocumented;
      });
}

}  // namespace
