// The unit-factory entry point of libpor.so and its control.
#include "host/por/por_control.h"

#include <atomic>

#include "common/runtime/host_libraries.h"

namespace {

// Release/acquire: a factory installed on one thread is fully constructed
// when another thread receives it.
std::atomic<Por::Construction::UnitFactory*> g_unitFactory{nullptr};

}  // namespace

namespace PorControl {

void SetUnitFactory(Por::Construction::UnitFactory* factory) {
  g_unitFactory.store(factory, std::memory_order_release);
}

}  // namespace PorControl

extern "C" void GetPorViewUnitFactory(Por::Construction::UnitFactory** factory) {
  if (factory == nullptr) return;
  *factory = g_unitFactory.load(std::memory_order_acquire);
}
