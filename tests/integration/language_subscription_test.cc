// The add-on's language subscription with a host that announces nothing
// while subscribing and keeps every subscription it is given (the resource
// stand-in's kKeepEverySubscription mode): many lookups before any language
// event make one subscription, the add-on fetches its texts itself, and once
// the add-on is closed the host holds no handler of it, so a later language
// event calls nothing of it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/resource/resource_control.h"
#include "tests/integration/addon_host_test_support.h"

namespace {

using Testing::EnglishTemplate;
using Testing::LibraryFolder;
using Testing::Substitute;

constexpr uint32_t kUnknownId = 999;
constexpr uint32_t kUnknownComponentCode = 0x01BB0001;  // FreePlugin of an unknown identifier
constexpr uint32_t kUnknownComponentMessage = 19080;

class LanguageSubscriptionTest : public testing::Test {
 protected:
  void SetUp() override {
    ReferenceHost::Host::SetTraceEcho(false);
    ResourceControl::SetMode(ResourceControl::Mode::kKeepEverySubscription);
  }
  void TearDown() override {
    ResourceControl::SetMode(ResourceControl::Mode::kAnnounceOnSubscribe);
  }
};

TEST_F(LanguageSubscriptionTest, ManyLookupsSubscribeOnceAndUnloadLeavesNoHandler) {
  ASSERT_TRUE(ResourceControl::Handlers().empty());
  auto host = std::make_unique<ReferenceHost::Host>(LibraryFolder());
  host->LoadAddons();
  Core::PluginLifecycle& plugin =
      ReferenceHost::Host::CastToPluginLifecycle(*host->Addons().front());

  // Each refusal formats message 19080: one text lookup.
  Common::Error refusal;
  for (int i = 0; i < 1000; ++i) refusal = host->FreePlugin(plugin, kUnknownId);

  EXPECT_EQ(refusal.GetCode(), kUnknownComponentCode);
  EXPECT_EQ(refusal.GetMessage(), Substitute(EnglishTemplate(kUnknownComponentMessage), 0, u"999"))
      << "without an announcement the add-on takes the bundle itself";
  ASSERT_EQ(ResourceControl::Handlers().size(), 1u) << "1,000 lookups before any language event";
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(ResourceControl::Handlers().front()), &info), 0);
  EXPECT_NE(std::string(info.dli_fname).find(ReferenceHost::kAddonFileName), std::string::npos);

  refusal = Common::Error();
  const std::string path = host->LibraryPath();
  host.reset();  // deletes the add-on and closes the library

  EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the add-on is still loaded";
  EXPECT_TRUE(ResourceControl::Handlers().empty())
      << "the host holds a handler into the unloaded add-on";
  EXPECT_EQ(ResourceControl::AnnounceLanguageChange(), 0u)
      << "a language event still calls the add-on";
}

}  // namespace
