#include "common/por/static_instance.h"

#include <memory>

#include "common/por/unit.h"

namespace Por::Util {

StaticInstance::~StaticInstance() {
  // Relaxed: unload runs after every user of the instance has finished.
  delete instance_.load(std::memory_order_relaxed);
}

const Construction::Unit* GetInstance(StaticInstance& instance) {
  for (;;) {
    // Acquire pairs with the release of the installing exchange below, so a
    // caller that sees the pointer also sees the finished unit behind it.
    Construction::Unit* installed = instance.instance_.load(std::memory_order_acquire);
    if (installed != nullptr) return installed;

    UnitPtr created = instance.creator_();
    Construction::Unit* expected = nullptr;
    // Success order release: publishes the unit built above to every later
    // acquire load. Failure order acquire: another thread won, and the loop
    // reads its unit again with acquire anyway.
    if (instance.instance_.compare_exchange_strong(
            expected, created.get(), std::memory_order_release, std::memory_order_acquire)) {
      return created.release();
    }
    // Lost the race: `created` is destroyed here; use the winner's unit.
  }
}

}  // namespace Por::Util
