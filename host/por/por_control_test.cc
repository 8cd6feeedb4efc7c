/*
 * Checks which factory pointer GetPorViewUnitFactory writes as PorControl's process-wide settings
 * change; each test that changes a setting puts it back, so the tests can run in any order.
 */
#include "host/por/por_control.h"

#include <gtest/gtest.h>

#include "common/runtime/host_libraries.h"
#include "host/por/host_unit_factory.h"

namespace {

Por::Construction::UnitFactory* Fetch() {
  Por::Construction::UnitFactory* factory = nullptr;
  GetPorViewUnitFactory(&factory);
  return factory;
}

TEST(PorControlTest, TheHostsOwnFactoryIsHandedOutUntilAnotherIsInstalled) {
  EXPECT_EQ(Fetch(), &PorHost::GetHostUnitFactory());
  EXPECT_EQ(Fetch(), Fetch()) << "one process-wide instance";
}

TEST(PorControlTest, TheInstalledFactoryIsHandedOutUntilRemoved) {
  // Any address will do: the stand-in never uses the factory itself.
  alignas(8) static char storage[8];
  auto* factory = reinterpret_cast<Por::Construction::UnitFactory*>(storage);

  PorControl::SetUnitFactory(factory);
  EXPECT_EQ(Fetch(), factory);

  // Null brings back the host's own factory; without this, later tests in the process would still
  // get the address of `storage`.
  PorControl::SetUnitFactory(nullptr);
  EXPECT_EQ(Fetch(), &PorHost::GetHostUnitFactory());
}

TEST(PorControlTest, AWithheldFactoryLeavesThePointerNull) {
  PorControl::WithholdUnitFactory(true);
  // Starts non-null, so the null check passes only if the call overwrites the pointer.
  Por::Construction::UnitFactory* factory = &PorHost::GetHostUnitFactory();
  GetPorViewUnitFactory(&factory);
  EXPECT_EQ(factory, nullptr);

  PorControl::WithholdUnitFactory(false);
  EXPECT_EQ(Fetch(), &PorHost::GetHostUnitFactory());
}

}  // namespace
