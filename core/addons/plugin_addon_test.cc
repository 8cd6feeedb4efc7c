#include "core/addons/plugin_addon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/plugins/component_sink.h"
#include "core/plugins/plugin_lifecycle.h"
#include "core/plugins/simple_component_base.h"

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
  struct Case {
    const char* name;
    const char* key;
    bool offered;
  };
  const Case cases[] = {
      {"plugin lifecycle", "PN4Core15PluginLifecycleE", true},
      {"null key", nullptr, false},
      {"empty key", "", false},
      {"case differs", "PN4Core15pluginLifecycleE", false},
      {"plugin source", "PN4Core12PluginSourceE", false},
      {"plugin cleanup", "PN4Core13PluginCleanupE", false},
      {"the add-on itself", "PN4Core5AddonE", false},
      {"counter service", "PN10Statistics14CounterServiceE", false},
  };
  const auto addon = Core::MakePluginAddOn("CounterServiceAddon", &CreateOne, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(addon->CastByName(c.key) != nullptr, c.offered);
  }
}

TEST_F(PluginAddOnTest, CastPluginLifecycleDrivesTheAddonsComponents) {
  auto addon = Core::MakePluginAddOn("CounterServiceAddon", &CreateOne, 1);
  auto* plugin = static_cast<Core::PluginLifecycle*>(addon->CastByName(Core::kPluginLifecycleKey));
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(plugin, dynamic_cast<Core::PluginLifecycle*>(addon.get())) << "must be the PluginLifecycle part";
  RecordingSink sink;

  EXPECT_TRUE(plugin->LoadComponents(sink).IsSuccess());
  EXPECT_TRUE(plugin->LoadComponents(sink).IsSuccess());
  Core::PluginCleanup* cleanup = plugin;
  EXPECT_TRUE(cleanup->FreePlugin(1).IsSuccess());

  ASSERT_EQ(sink.records.size(), 2u);
  EXPECT_EQ(sink.records[1].id, 2u);
  EXPECT_EQ(gDestroyed.size(), 1u);
  addon.reset();
  EXPECT_EQ(gDestroyed.size(), 2u) << "destroying the add-on releases its remaining component";
}

}  // namespace
