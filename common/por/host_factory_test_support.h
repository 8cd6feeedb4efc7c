// The host's unit factory (libpor.so), reached as the add-on reaches it, for
// tests, fuzzers and benchmarks that build units with it:
//
//   Por::UnitPtr unit = Por::Testing::HostFactory().CreateQWord(1);
//
// Throws std::logic_error when libpor.so hands out no factory.
#ifndef COMMON_POR_HOST_FACTORY_TEST_SUPPORT_H_
#define COMMON_POR_HOST_FACTORY_TEST_SUPPORT_H_

#include <stdexcept>

#include "common/por/unit_factory.h"
#include "common/runtime/host_libraries.h"

namespace Por::Testing {

inline Construction::UnitFactory& HostFactory() {
  Construction::UnitFactory* factory = nullptr;
  GetPorViewUnitFactory(&factory);
  if (factory == nullptr) throw std::logic_error("libpor.so hands out no unit factory");
  return *factory;
}

}  // namespace Por::Testing

#endif  // COMMON_POR_HOST_FACTORY_TEST_SUPPORT_H_
