// The unit-factory entry point of libpor.so and its control.
#include "host/por/por_control.h"

#include <atomic>

#include "common/runtime/host_libraries.h"
#include "host/por/host_block_pool.h"
#include "host/por/host_unit_factory.h"

namespace {

// Release/acquire: a factory installed on one thread is fully constructed
// when another thread receives it.
std::atomic<Por::Construction::UnitFactory*> g_unitFactory{nullptr};
// Relaxed: a plain switch with no data published through it.
std::atomic<bool> g_withheld{false};

}  // namespace

namespace PorControl {

void SetUnitFactory(Por::Construction::UnitFactory* factory) {
  g_unitFactory.store(factory, std::memory_order_release);
}

void WithholdUnitFactory(bool withhold) { g_withheld.store(withhold, std::memory_order_relaxed); }

void RecycleUnitBlocks(bool recycle) { PorHost::SetBlockRecycling(recycle); }

}  // namespace PorControl

extern "C" void GetPorViewUnitFactory(Por::Construction::UnitFactory** factory) {
  if (factory == nullptr) return;
  if (g_withheld.load(std::memory_order_relaxed)) {
    *factory = nullptr;
    return;
  }
  Por::Construction::UnitFactory* installed = g_unitFactory.load(std::memory_order_acquire);
  *factory = installed != nullptr ? installed : &PorHost::GetHostUnitFactory();
}
