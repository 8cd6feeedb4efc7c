/*
 * Checks the add-on's identity, the interface it offers by name, and that the plugin behind that
 * name owns the factory's components. CreateOne makes a new component per load, and each one notes
 * its destruction in gDestroyed, which shows when the add-on lets go of it.
 */
#include "core/addons/plugin_addon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/plugins/component_sink.h"
#include "core/plugins/plugin_lifecycle.h"
#include "core/plugins/simple_component_base.h"
#include "tests/support/cast_key_test_support.h"

namespace {

std::vector<std::string> gDestroyed;

class CountedComponent : public Core::SimpleComponentBase {
 public:
  CountedComponent() : SimpleComponentBase(1, "Counted", 1) {}
  ~CountedComponent() override { gDestroyed.push_back("component"); }
};

void CreateOne(Core::ComponentList& list) { list.push_back({new CountedComponent, nullptr}); }

class RecordingSink : public ComponentSink {
 public:
  Common::Error RegisterComponent(const ComponentRecord& record) override {
    records.push_back(record);
    return Common::Success;
  }
  std::vector<ComponentRecord> records;
};

class PluginAddOnTest : public testing::Test {
 protected:
  void SetUp() override { gDestroyed.clear(); }
};

TEST_F(PluginAddOnTest, AnswersItsNameAndRevision) {
  const auto addon = Core::MakePluginAddOn("CounterServiceAddon", &CreateOne, 1);

  EXPECT_EQ(addon->GetName(), "CounterServiceAddon");
  EXPECT_EQ(addon->GetRevision(), 1);
}

TEST_F(PluginAddOnTest, OffersOnlyThePluginLifecycle) {
  const auto addon = Core::MakePluginAddOn("CounterServiceAddon", &CreateOne, 1);
  // The expected address comes from the language's own cast, independently of the cast map under
  // test.
  Core::PluginLifecycle* plugin = dynamic_cast<Core::PluginLifecycle*>(addon.get());
  // The first rejected key differs from the offered one only in the case of one letter, so the
  // lookup must match exactly.
  Testing::ExpectCastsOnly(
      *addon, {{"PN4Core15PluginLifecycleE", plugin}},
      {"PN4Core15pluginLifecycleE", "PN4Core12PluginSourceE", "PN4Core13PluginCleanupE",
       "PN4Core5AddonE", "PN10Statistics14CounterServiceE"});
}

TEST_F(PluginAddOnTest, CastPluginLifecycleDrivesTheAddonsComponents) {
  auto addon = Core::MakePluginAddOn("CounterServiceAddon", &CreateOne, 1);
  auto* plugin = static_cast<Core::PluginLifecycle*>(addon->CastByName(Core::kPluginLifecycleKey));
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(plugin, dynamic_cast<Core::PluginLifecycle*>(addon.get()))
      << "must be the PluginLifecycle part";
  RecordingSink sink;

  EXPECT_TRUE(plugin->LoadComponents(sink).IsSuccess());
  EXPECT_TRUE(plugin->LoadComponents(sink).IsSuccess());
  Core::PluginCleanup* cleanup = plugin;
  EXPECT_TRUE(cleanup->FreePlugin(1).IsSuccess());

  // Each of the two loads creates one component, the second registered under identifier 2.
  // FreePlugin(1) destroys one, so the count is 1; destroying the add-on releases the other and
  // makes it 2.
  ASSERT_EQ(sink.records.size(), 2u);
  EXPECT_EQ(sink.records[1].id, 2u);
  EXPECT_EQ(gDestroyed.size(), 1u);
  // `plugin` and `cleanup` point into the add-on and must not be used after this.
  addon.reset();
  EXPECT_EQ(gDestroyed.size(), 2u) << "destroying the add-on releases its remaining component";
}

}  // namespace
