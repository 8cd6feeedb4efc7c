// The first DefaultValue of each operation class, asked for by two threads
// at once. This program runs no other test, so every class's default unit is
// still unbuilt when its race starts.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "common/por/const_data_accessor.h"
#include "common/por/in_memory_unit_factory.h"
#include "common/por/unit.h"
#include "common/por/unit_printer.h"
#include "dml/operation_definitions.h"

namespace {

using namespace Dml::Operation;

template <class C>
std::unique_ptr<Definition> Make() {
  return std::make_unique<C>(Por::Construction::GetSharedUnitFactory(), nullptr);
}

TEST(OperationDefaultsConcurrencyTest, TwoThreadsAskingFirstReceiveTheOneInstalledUnit) {
  const std::vector<std::function<std::unique_ptr<Definition>()>> classes = {
      &Make<Definition>,          &Make<CreateObject>,       &Make<UpdateObject>,
      &Make<DeleteObject>,        &Make<UpdateByPattern>,    &Make<DeleteByPattern>,
      &Make<StoreOrUpdate>,       &Make<StoreOrConsolidate>, &Make<CreateIfNotExist>,
      &Make<ConsolidateIfExists>, &Make<BatchOperation>};
  for (size_t index = 0; index < classes.size(); ++index) {
    SCOPED_TRACE(index);
    // Objects are made before the start: construction does not touch the
    // default value.
    const std::unique_ptr<Definition> objects[2] = {classes[index](), classes[index]()};
    std::atomic<int> ready{0};
    const Por::View::Unit* seen[2] = {nullptr, nullptr};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        seen[t] = &objects[t]->DefaultValue();
        // Reading the unit on each thread checks that it was published whole.
        EXPECT_NE(Por::Util::FindProperty(*seen[t], kIdName), nullptr);
      });
    }
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(&objects[0]->DefaultValue(), seen[0]) << "installed once, kept afterwards";
    EXPECT_EQ(Por::Util::PrintUnitToString(*seen[0]),
              Por::Util::PrintUnitToString(objects[0]->Branch()));
  }
}

}  // namespace
