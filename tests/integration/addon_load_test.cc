// The add-on loaded with dlopen and driven as a host drives it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/message_ids.h"
#include "tests/integration/addon_host_test_support.h"
#include "tests/support/cast_key_test_support.h"
#include "tests/support/vtable_slot_test_support.h"

namespace {

using ReferenceHost::Host;
using Testing::AddonHostTest;

// The offer list tells what LoadAddons was given, the add-on list what the host kept. Name and
// revision must agree in both, and the size assertions stop the test before an empty list is
// indexed.
TEST_F(AddonHostTest, LoadAddonsOffersOneCounterServiceAddonOfRevisionOne) {
  host_->LoadAddons();

  ASSERT_EQ(host_->Offers().size(), 1u);
  EXPECT_EQ(host_->Offers()[0].name, "CounterServiceAddon");
  EXPECT_EQ(host_->Offers()[0].revision, 1);
  ASSERT_EQ(host_->Addons().size(), 1u);
  EXPECT_EQ(host_->Addons()[0]->GetName(), "CounterServiceAddon");
  EXPECT_EQ(host_->Addons()[0]->GetRevision(), 1);
}

// The keys are mangled pointer type names, each part preceded by its length: "PN4Core5AddonE" is a
// pointer to Core::Addon. The refused ones are the right key in lower case, an interface that
// belongs to the component, and the add-on's own type.
TEST_F(AddonHostTest, AddonOffersOnlyThePluginLifecycleByName) {
  host_->LoadAddons();
  ASSERT_EQ(host_->Addons().size(), 1u);
  Core::Addon& addon = *host_->Addons()[0];
  Testing::ExpectCastsOnly(
      addon, {{"PN4Core15PluginLifecycleE"}},
      {"pn4core15pluginlifecyclee", "PN10Statistics14CounterServiceE", "PN4Core5AddonE"});
}

// Nothing is freed between the two loads, so both components exist at once and must be distinct
// objects.
TEST_F(AddonHostTest, LoadComponentsGivesIdentifiersOneThenTwo) {
  Core::PluginLifecycle& plugin = LoadPlugin();

  EXPECT_TRUE(host_->LoadComponents(plugin).IsSuccess());
  EXPECT_TRUE(host_->LoadComponents(plugin).IsSuccess());

  ASSERT_EQ(host_->Records().size(), 2u);
  EXPECT_EQ(host_->Records()[0].id, 1u);
  EXPECT_EQ(host_->Records()[1].id, 2u);
  EXPECT_NE(host_->Records()[0].component, host_->Records()[1].component);
  EXPECT_EQ(host_->Records()[0].stub, nullptr);
  EXPECT_EQ(host_->Records()[1].stub, nullptr);
}

// Freeing removes the identifier from the plugin, so a repeated call is answered with an error.
// The test also shows that this failed call leaves component 2 loaded and free to be released.
TEST_F(AddonHostTest, FreePluginSucceedsOnceThenNamesTheUnknownIdentifier) {
  Core::PluginLifecycle& plugin = LoadPlugin();
  ASSERT_TRUE(host_->LoadComponents(plugin).IsSuccess());
  ASSERT_TRUE(host_->LoadComponents(plugin).IsSuccess());

  const Common::Error first = host_->FreePlugin(plugin, 1);
  const Common::Error second = host_->FreePlugin(plugin, 1);

  EXPECT_TRUE(first.IsSuccess());
  EXPECT_EQ(second.GetCode(), 0x01BB0001u);
  // This expectation follows the bundle's template, while the literal text below also pins the
  // wording, so a changed template passes the first check and fails the second.
  const std::u16string expected = Testing::Substitute(
      Testing::EnglishTemplate(Catalogue::kUnknownComponentIdentifier), 0, u"1");
  EXPECT_EQ(second.GetMessage(), expected);
  EXPECT_EQ(second.GetMessage(), u"No component with the identifier 1 was loaded by this plugin.");
  EXPECT_TRUE(host_->FreePlugin(plugin, 2).IsSuccess()) << "the other component is unaffected";
}

// No component is loaded, so any identifier is unknown and FreePlugin gives an error to inspect
// without further set-up.
TEST_F(AddonHostTest, ErrorsOfTheAddonNameItsModule) {
  Core::PluginLifecycle& plugin = LoadPlugin();

  const Common::Error error = host_->FreePlugin(plugin, 7);

  const Common::ErrorNode* node = error.GetNode();
  // A successful or empty error might carry no node, so this must stop the test before the node's
  // operation table is used. Those operations take the node itself as their first argument.
  ASSERT_NE(node, nullptr);
  // The names come back as one string, so equality also shows that $module is the only parameter.
  EXPECT_STREQ(node->ops->GetParameterNames(node), "$module");
  EXPECT_STREQ(node->ops->GetNarrowParameter(node, "$module"), "counter_service_addon_lxa64_41225");
}

TEST_F(AddonHostTest, UnknownIdentifiersAreNamedInDecimal) {
  struct Case {
    uint32_t id;
    const char16_t* digits;
  };
  // 0 must still print a digit, and 4294967295, the largest uint32_t, would come out as -1 if it
  // were formatted as a signed 32-bit number.
  const Case cases[] = {{0, u"0"}, {7, u"7"}, {4294967295u, u"4294967295"}};
  Core::PluginLifecycle& plugin = LoadPlugin();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const Common::Error error = host_->FreePlugin(plugin, c.id);
    EXPECT_EQ(error.GetCode(), 0x01BB0001u);
    EXPECT_EQ(error.GetMessage(),
              Testing::Substitute(Testing::EnglishTemplate(Catalogue::kUnknownComponentIdentifier),
                                  0, c.digits));
  }
}

// One cast succeeds and three are refused: the plugin's interface, which the component does not
// offer, a null name, which must be answered with null, and a key whose last letter alone differs
// in case.
TEST_F(AddonHostTest, ComponentAnswersItsIdentityAndOffersTheCounterService) {
  Core::PluginLifecycle& plugin = LoadPlugin();
  ASSERT_TRUE(host_->LoadComponents(plugin).IsSuccess());
  ComponentManagement::Component& component = *host_->Records().at(0).component;

  EXPECT_EQ(component.GetModuleCode(), 591);
  EXPECT_EQ(component.GetName(), "CounterService");
  EXPECT_EQ(component.GetRevision(), 1u);
  EXPECT_TRUE(component.IsEnabled());
  EXPECT_NE(component.CastByName("PN10Statistics14CounterServiceE"), nullptr);
  EXPECT_EQ(component.CastByName("PN4Core15PluginLifecycleE"), nullptr);
  EXPECT_EQ(component.CastByName(nullptr), nullptr);
  EXPECT_EQ(component.CastByName("PN10Statistics14CounterServicee"), nullptr);
}

TEST_F(AddonHostTest, StopOnAComponentThatWasNeverStartedDoesNothing) {
  Core::PluginLifecycle& plugin = LoadPlugin();
  ASSERT_TRUE(host_->LoadComponents(plugin).IsSuccess());
  // Records left by loading are taken away first, so that the check below sees only what Stop
  // writes.
  Host::TakeTraceRecords();

  host_->Records().at(0).component->Stop();

  EXPECT_TRUE(Host::TakeTraceRecords().empty());
  // Stop must leave the component registered, and its identifier is 1 because it is the first this
  // plugin loaded.
  EXPECT_TRUE(host_->FreePlugin(plugin, 1).IsSuccess());
}

TEST_F(AddonHostTest, StartWithoutARegistryThrowsTheDereferenceErrorAcrossTheBoundary) {
  Core::PluginLifecycle& plugin = LoadPlugin();
  ASSERT_TRUE(host_->LoadComponents(plugin).IsSuccess());
  ComponentManagement::Component& component = *host_->Records().at(0).component;

  // The catch gives access to the error's code and message. It matches only if the add-on and this
  // program share the type identity of Common::Error; with no exception at all, ADD_FAILURE
  // reports it.
  try {
    component.Start(nullptr);
    ADD_FAILURE() << "Start without a registry must throw";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), 0x017E0013u);
    EXPECT_EQ(error.GetMessage(), Testing::EnglishTemplate(Catalogue::kComponentRegistryMissing));
  }
}

TEST_F(AddonHostTest, CounterCallsBeforeStartArriveAtTheLoggingLibraryAsErrors) {
  struct Case {
    const char* name;
    bool increment;
    Statistics::CounterIdentifiers names;
    const char16_t* namesText;
  };
  // The first case gives "b" before "a" and expects "a" first, so the message lists the names in
  // sorted order, each quoted and separated by a comma. Each case uses a different call, as both
  // must report the same error.
  const Case cases[] = {
      {"increment", true, {"b", "a"}, u"\"a\", \"b\""},
      {"set", false, {"only"}, u"\"only\""},
  };
  Core::PluginLifecycle& plugin = LoadPlugin();
  ASSERT_TRUE(host_->LoadComponents(plugin).IsSuccess());
  // The service is another interface of the same component, not an object of its own, so it may be
  // used only while that component is loaded.
  Statistics::CounterService& service =
      Host::CastToCounterService(*host_->Records().at(0).component);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptying the store for each case makes the single record expected below belong to this call.
    Host::TakeTraceRecords();

    if (c.increment) {
      service.IncrementCounters(c.names, 5);
    } else {
      service.SetCounters(c.names, 9);
    }

    const std::vector<LoggingControl::Record> records = Host::TakeTraceRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, LoggingControl::RecordKind::kError);
    EXPECT_EQ(records[0].context, nullptr);
    EXPECT_EQ(records[0].level, 4);
    // Module and case are the two halves of the error code: 0x024F0004 splits into 0x024F, which
    // is 591, the component's module code, and 0x0004.
    EXPECT_EQ(records[0].module, 0x024F);
    EXPECT_EQ(records[0].case_, 0x0004);
    ASSERT_EQ(records[0].chain.size(), 1u);
    EXPECT_EQ(records[0].chain[0].code, 0x024F0004u);
    EXPECT_EQ(records[0].chain[0].message,
              Testing::Substitute(Testing::EnglishTemplate(Catalogue::kCounterServiceNotStarted), 0,
                                  c.namesText));
  }
}

TEST_F(AddonHostTest, TraceRecordsReachTheLoggingLibraryWhateverTheThreshold) {
  // The binding asks for every level, so the host's own filtering decides.
  const int32_t thresholds[] = {0, 2, 5, 100};
  // The add-on itself is needed here because the environment is set on it and not on the plugin,
  // so LoadPlugin would not be enough.
  host_->LoadAddons();
  ASSERT_EQ(host_->Addons().size(), 1u);
  Core::Addon& addon = *host_->Addons()[0];
  Core::PluginLifecycle& plugin = Host::CastToPluginLifecycle(addon);
  ASSERT_TRUE(host_->LoadComponents(plugin).IsSuccess());
  Statistics::CounterService& service =
      Host::CastToCounterService(*host_->Records().at(0).component);
  for (const int32_t threshold : thresholds) {
    SCOPED_TRACE(threshold);
    host_->SetEnvironment(addon, threshold);
    Host::TakeTraceRecords();

    // The service has not been started, so each call is certain to produce one error record.
    service.IncrementCounters({"x"}, 1);

    const std::vector<LoggingControl::Record> records = Host::TakeTraceRecords();
    ASSERT_EQ(records.size(), 1u);
    // Level 4 lies above the thresholds 0 and 2 and below 5 and 100, so a filter in the add-on,
    // whichever way it compared, would lose the record for some of them.
    EXPECT_EQ(records[0].level, 4);
  }
}

TEST_F(AddonHostTest, LoadAddonsTwiceOffersTwoIndependentAddons) {
  host_->LoadAddons();
  host_->LoadAddons();

  ASSERT_EQ(host_->Addons().size(), 2u);
  // Two add-ons from one library must not share state: each plugin starts its numbering at 1.
  EXPECT_NE(host_->Addons()[0].get(), host_->Addons()[1].get());
  Core::PluginLifecycle& first = Host::CastToPluginLifecycle(*host_->Addons()[0]);
  Core::PluginLifecycle& second = Host::CastToPluginLifecycle(*host_->Addons()[1]);
  ASSERT_TRUE(host_->LoadComponents(first).IsSuccess());
  ASSERT_TRUE(host_->LoadComponents(second).IsSuccess());
  ASSERT_EQ(host_->Records().size(), 2u);
  EXPECT_EQ(host_->Records()[0].id, 1u);
  EXPECT_EQ(host_->Records()[1].id, 1u) << "each add-on numbers its own components";
  // Identifier 1 exists in both plugins. Freeing it in the second must leave the first plugin's
  // component alone, which the next call proves.
  EXPECT_TRUE(host_->FreePlugin(second, 1).IsSuccess());
  EXPECT_TRUE(host_->FreePlugin(first, 1).IsSuccess());
}

TEST_F(AddonHostTest, DeletingTheAddonReleasesComponentsStillLoaded) {
  // Both components are deliberately left unfreed, so deleting the add-on has to release them. The
  // plugin reference belongs to that add-on and must not be used after the deletion.
  Core::PluginLifecycle& plugin = LoadPlugin();
  ASSERT_TRUE(host_->LoadComponents(plugin).IsSuccess());
  ASSERT_TRUE(host_->LoadComponents(plugin).IsSuccess());

  // The sanitizer build reports a leak or a bad free if this goes wrong.
  host_->DeleteAddon(0);

  EXPECT_TRUE(host_->Addons().empty());
}

// Functions are called by their position in the virtual table. A host built separately relies on
// these positions, and a reordered declaration would still pass tests that call by name, since
// they compile against the same header.
TEST_F(AddonHostTest, InterfacesSitInTheDescribedSlots) {
  Core::PluginLifecycle& plugin = LoadPlugin();
  Core::Addon* addon = host_->Addons()[0].get();

  // Core::Addon: 3 CastByName, 4 GetName, 5 GetRevision, 6 SetEnvironment.
  EXPECT_EQ(Testing::CallSlot<void*>(addon, 3, Core::kPluginLifecycleKey), &plugin);
  // A std::string returned by value is written to memory whose address the caller passes as a
  // hidden argument, so this needs its own helper. The component's GetName returns a reference and
  // goes through the plain one.
  EXPECT_EQ(Testing::CallMemoryResultSlot<std::string>(addon, 4), "CounterServiceAddon");
  EXPECT_EQ(Testing::CallSlot<int32_t>(addon, 5), 1);
  const AddonEnvironment environment{nullptr, 2};
  Testing::CallSlot<void>(addon, 6, &environment);

  // Core::PluginLifecycle: 3 LoadComponents; its PluginCleanup part: 3 FreePlugin.
  ComponentSink* sink = host_.get();
  // A slot call knows nothing of class relations, so the host was converted to ComponentSink*
  // beforehand; the raw pointer must already point at that base part.
  EXPECT_TRUE(Testing::CallErrorSlot<ComponentSink*>(&plugin, 3, sink).IsSuccess());
  ASSERT_EQ(host_->Records().size(), 1u);
  ComponentManagement::Component* component = host_->Records()[0].component;

  // ComponentManagement::Component: 3 CastByName ... 11 ExtraHook2.
  auto* service = static_cast<Statistics::CounterService*>(
      Testing::CallSlot<void*>(component, 3, Statistics::kCounterServiceKey));
  // The cast from void* above is valid only because CastByName returns a pointer already adjusted
  // to the CounterService part.
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(Testing::CallSlot<int32_t>(component, 4), 591);
  EXPECT_EQ(Testing::CallSlot<const std::string&>(component, 5), "CounterService");
  EXPECT_EQ(Testing::CallSlot<uint64_t>(component, 6), 1u);
  EXPECT_TRUE(Testing::CallSlot<bool>(component, 7));
  // Slots 9 to 11 return nothing, so the check is that the calls come back. Slot 8 is not called
  // here.
  Testing::CallSlot<void>(component, 9);
  Testing::CallSlot<void>(component, 10);
  Testing::CallSlot<void>(component, 11);

  // Statistics::CounterService: 3 IncrementCounters, 4 SetCounters.
  Host::TakeTraceRecords();
  const Statistics::CounterIdentifiers names{"n"};
  // A reference parameter travels as an address, hence &names. The number is given its exact width
  // because no declaration converts it here.
  Testing::CallSlot<void>(service, 3, &names, int64_t{1});
  Testing::CallSlot<void>(service, 4, &names, uint64_t{1});
  // One record for each of the two calls, as the service was never started.
  EXPECT_EQ(Host::TakeTraceRecords().size(), 2u);

  // This conversion selects the PluginCleanup part with its own table: index 3 is FreePlugin here,
  // but LoadComponents through &plugin.
  Core::PluginCleanup* cleanup = &plugin;
  EXPECT_TRUE(Testing::CallErrorSlot<uint32_t>(cleanup, 3, 1u).IsSuccess());
  // Repeating the call shows that the slot really reached FreePlugin, since identifier 1 is now
  // unknown.
  EXPECT_EQ(Testing::CallErrorSlot<uint32_t>(cleanup, 3, 1u).GetCode(), 0x01BB0001u);
}

}  // namespace
