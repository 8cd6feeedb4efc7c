/*
 * Checks both accessors without a real host: a scripted registry records which services are asked
 * for, and PorControl decides which unit factory the host library hands out. The registry tests
 * follow one lookup to its cast or its error; the factory test also shows that the registry is
 * never asked.
 */
#include "common/runtime/service_holder.h"

#include <gtest/gtest.h>

#include "catalogue/message_ids.h"
#include "common/localized_error.h"
#include "common/por/in_memory_unit_factory.h"
#include "common/runtime/component_registry_test_support.h"
#include "host/por/por_control.h"

namespace {

using Runtime::Testing::OfferingComponent;
using Runtime::Testing::ScriptedRegistry;

// Copies the error out of the handler so that the caller can inspect it. When nothing is thrown,
// the test is marked failed and a default error comes back.
Common::Error ObjectRegistryFailure(ComponentRegistry& registry) {
  try {
    Runtime::GetObjectRegistry(&registry);
  } catch (const Common::Error& error) {
    return error;
  }
  ADD_FAILURE() << "GetObjectRegistry did not throw";
  return {};
}

TEST(ServiceHolderTest, ObjectRegistryIsTheCastOfService273) {
  int objects = 0;  // stands for the host's Dml::ObjectRegistry
  OfferingComponent component("PN3Dml14ObjectRegistryE", &objects);
  ScriptedRegistry registry;
  registry.Offer(273, &component);

  EXPECT_EQ(static_cast<void*>(&Runtime::GetObjectRegistry(&registry)), &objects);
  EXPECT_EQ(registry.Calls(), (std::vector<uint32_t>{273}));
}

TEST(ServiceHolderTest, MissingAndMistypedObjectRegistryThrowOneError) {
  // Gets as far as the cast and fails there, as it offers its interface under the machine
  // manager's key.
  OfferingComponent other("PN17MachineManagement14MachineManagerE");
  struct Case {
    const char* name;
    ComponentManagement::Component* component;
  };
  const Case cases[] = {{"missing", nullptr}, {"of another type", &other}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRegistry registry;
    registry.Offer(273, c.component);

    const Common::Error error = ObjectRegistryFailure(registry);

    EXPECT_EQ(error.GetCode(), 0x017E000Eu) << "never the bad-cast error";
    EXPECT_EQ(error.GetMessage(),
              Common::FormatLocalizedMessage(Catalogue::kObjectRegistryUnavailable, {}));
    ASSERT_NE(error.GetNode(), nullptr);
    EXPECT_STREQ(error.GetNode()->tag.file, "common/runtime/service_holder");
    EXPECT_STREQ(error.GetNode()->tag.function, "GetObjectRegistry");
    // The tag's line is a literal in the accessor's source, so 93 holds wherever the throw stands.
    EXPECT_EQ(error.GetNode()->tag.line, 93u);
    EXPECT_EQ(registry.Calls(), (std::vector<uint32_t>{273})) << "asked once";
  }
}

TEST(ServiceHolderTest, UnitFactoryIsWhatTheHostLibraryHandsOut) {
  ScriptedRegistry registry;
  Por::Construction::UnitFactory* hostFactory = Runtime::GetUnitFactory(&registry);
  EXPECT_NE(hostFactory, nullptr);

  Por::Construction::InMemoryUnitFactory installed;
  PorControl::SetUnitFactory(&installed);
  EXPECT_EQ(Runtime::GetUnitFactory(nullptr), &installed) << "the registry is not consulted";
  PorControl::WithholdUnitFactory(true);
  EXPECT_EQ(Runtime::GetUnitFactory(&registry), nullptr);
  // Undoes both settings before `installed` is destroyed, so that the host library keeps no
  // pointer to it; null brings back the factory seen at first.
  PorControl::WithholdUnitFactory(false);
  PorControl::SetUnitFactory(nullptr);

  EXPECT_EQ(Runtime::GetUnitFactory(&registry), hostFactory);
  EXPECT_TRUE(registry.Calls().empty());
}

}  // namespace
