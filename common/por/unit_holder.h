// Por::View::SafeUnitHolder: shared, read-only ownership of a finished unit
// tree, for keeping units alive across asynchronous jobs.
//
// Holds a shared pointer to the unit and a plain pointer to the same unit,
// and is never empty: the constructor validates the pointer. Copies (and
// moves, which copy) share the unit; the last holder destroys it. Only the
// View layer is reachable, so no holder can change the tree and any number
// of threads may read it at once.
//
//   Por::View::SafeUnitHolder key(std::move(keyUnit));  // from a UnitPtr
//   registry.Update(key.GetUnit(), ...);
//
// Thread safety: copies may be made and destroyed on any thread (atomic
// reference counts); one holder object is not safe for concurrent
// assignment.
#ifndef COMMON_POR_UNIT_HOLDER_H_
#define COMMON_POR_UNIT_HOLDER_H_

#include <memory>

#include "common/por/unit.h"

namespace Por::View {

class SafeUnitHolder {
 public:
  // Shares `unit`. Throws Common::Error 0xFA001F (unit_holder / "Validate" /
  // 103, no message) when `unit` is empty. A UnitPtr converts: pass
  // std::move(unitPtr).
  explicit SafeUnitHolder(std::shared_ptr<const Unit> unit);

  // Copying shares the unit. There is no move: a moved-from holder would be
  // empty, so moving copies.
  SafeUnitHolder(const SafeUnitHolder& other) = default;
  SafeUnitHolder& operator=(const SafeUnitHolder& other) = default;
  ~SafeUnitHolder() = default;

  // The unit, valid while this holder (or a copy) lives.
  const Unit& GetUnit() const noexcept { return *view; }
  const Unit& operator*() const noexcept { return *view; }
  const Unit* operator->() const noexcept { return view; }
  // The shared owner, for handing the unit to code that keeps its own share.
  const std::shared_ptr<const Unit>& GetShared() const noexcept { return unit; }

 private:
  // Returns `unit`'s pointer; throws the error above when it is null.
  static const Unit* Validate(const std::shared_ptr<const Unit>& unit);

  std::shared_ptr<const Unit> unit;
  const Unit* view;
};

}  // namespace Por::View

#endif  // COMMON_POR_UNIT_HOLDER_H_
