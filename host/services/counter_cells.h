// HostServices::CounterCells: the counters of one stored object held as
// atomics, so that writers holding only a shared lock can change them at
// once, and folded back into the object's units under an exclusive lock.
//
//   HostServices::CounterCells cells;
//   cells.Index(*object);                  // exclusive: one cell per counter
//   ... shared lock: ...
//   if (CounterCells::Cell* cell = cells.Find(unit)) cell->value.fetch_add(1);
//   ... exclusive lock: ...
//   cells.Flush();                         // the units hold the cells' values
//   ApplyPackedDiff(*object, patch, factory);
//   cells.Index(*object);                  // the units may have changed
//
// A counter is an unsigned 64-bit unit reached from the object through
// composites only (the units a packed diff can reach). Between Index and
// Flush the cells, not the units, hold the counters' values: whoever reads
// or changes the object's units flushes first and indexes again afterwards.
//
// Thread safety: Index and Flush need the object to themselves (an
// exclusive lock); Find and the cells' values may be used from any thread
// under a shared lock. Index clears the cells before it rebuilds them, so
// even when it runs out of memory (std::bad_alloc) no cell names a unit
// that is gone; counters left without a cell are simply not found.
#ifndef HOST_SERVICES_COUNTER_CELLS_H_
#define HOST_SERVICES_COUNTER_CELLS_H_

#include <atomic>
#include <unordered_map>

#include "common/por/unit.h"
#include "common/por/value.h"

namespace HostServices {

class CounterCells {
 public:
  struct Cell {
    std::atomic<unsigned long long> value{0};
    Por::Modification::ScalarValue<unsigned long long>* unit = nullptr;
    // The unit has no traits: a bare declaration may set its value in place.
    bool bare = false;
  };

  CounterCells() = default;
  CounterCells(const CounterCells&) = delete;
  CounterCells& operator=(const CounterCells&) = delete;

  // One cell for every counter of `object`, holding its value.
  void Index(Por::Construction::Unit& object);
  // Writes every cell's value into its unit.
  void Flush() const;
  // The cell of the counter `unit` of the indexed object, or null.
  Cell* Find(const Por::View::Unit& unit) const;

 private:
  void IndexInto(Por::Construction::Unit& unit);

  mutable std::unordered_map<const Por::View::Unit*, Cell> cells_;
};

}  // namespace HostServices

#endif  // HOST_SERVICES_COUNTER_CELLS_H_
