#include "host/services/counter_cells.h"

#include "common/por/composite_value.h"
#include "common/por/item_processor.h"
#include "common/por/property.h"
#include "common/por/traits.h"
#include "common/por/unit_visitor_adaptor.h"
#include "host/services/trait_queries.h"

namespace HostServices {

namespace {

using Counter = unsigned long long;

}  // namespace

void CounterCells::Index(Por::Construction::Unit& object) {
  cells_.clear();
  IndexInto(object);
}

void CounterCells::IndexInto(Por::Construction::Unit& unit) {
  if (auto* counter = Por::Modification::GetIf<Por::Modification::ScalarValue<Counter>>(unit)) {
    // Built in place by operator[], because a cell holds an atomic and cannot be copied or moved.
    Cell& cell = cells_[&unit];
    cell.value.store(counter->Get(), std::memory_order_relaxed);
    cell.unit = counter;
    cell.bare = !HasTraits(unit);
    return;
  }
  auto* composite = Por::Construction::GetIf<Por::Construction::CompositeValue>(unit);
  // Other scalars end the recursion here without a cell.
  if (composite == nullptr) return;
  auto index = Por::MakeItemProcessor<Por::Construction::Property>(
      [&](Por::Construction::Property& property) { IndexInto(property.GetUnit()); });
  composite->ForEach(index);
}

void CounterCells::Flush() const {
  for (auto& [unit, cell] : cells_) cell.unit->Set(cell.value.load(std::memory_order_relaxed));
}

CounterCells::Cell* CounterCells::Find(const Por::View::Unit& unit) const {
  const auto found = cells_.find(&unit);
  // The map is mutable so that this const method can hand out a writable cell; the pointer holds
  // until the next Index.
  return found == cells_.end() ? nullptr : &found->second;
}

}  // namespace HostServices
