#include "host/por/por_control.h"

#include <gtest/gtest.h>

#include "common/runtime/host_libraries.h"

namespace {

Por::Construction::UnitFactory* Fetch() {
  Por::Construction::UnitFactory* factory = nullptr;
  GetPorViewUnitFactory(&factory);
  return factory;
}

TEST(PorControlTest, NoFactoryIsHandedOutUntilOneIsInstalled) { EXPECT_EQ(Fetch(), nullptr); }

TEST(PorControlTest, TheInstalledFactoryIsHandedOutUntilRemoved) {
  // Any address will do: the stand-in never uses the factory itself.
  alignas(8) static char storage[8];
  auto* factory = reinterpret_cast<Por::Construction::UnitFactory*>(storage);

  PorControl::SetUnitFactory(factory);
  EXPECT_EQ(Fetch(), factory);

  PorControl::SetUnitFactory(nullptr);
  EXPECT_EQ(Fetch(), nullptr);
}

}  // namespace
