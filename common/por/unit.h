// Por units: one value of one of the seventeen value types plus a trait set.
//
//   View::Unit            Accept(View::UnitReader&) const
//                         GetTraits() const -> const View::Traits&
//   Modification::Unit    + Accept(Modification::UnitWriter&)
//   Construction::Unit    + Accept(Construction::UnitBuilder&)
//                         + GetTraits() -> Construction::Traits&
//
// Accept calls exactly one handler of the visitor, the one for the unit's
// value type, with the unit's value in the visitor's layer. A unit never
// changes its value type; giving something a value of another type means
// replacing the unit.
//
// Units are made by a UnitFactory (unit_factory.h) and owned through a
// UnitPtr. They are neither copied nor assigned: copying a tree is an
// algorithm that takes a factory. Destroying a unit destroys its value, its
// traits and, for arrays and composites, everything below it.
//
// Views handed out (GetTraits, values passed to visitors) are borrowed: valid
// while the unit is alive and that part of it is unchanged.
//
// Part of the host contract (cmake/HostContract.cmake): fixed layout.
#ifndef COMMON_POR_UNIT_H_
#define COMMON_POR_UNIT_H_

#include "common/non_copyable.h"
#include "common/por/unit_fwd.h"

namespace Por {
namespace View {

class Unit : private Common::NonCopyable {
 public:
  virtual ~Unit() = default;

  // Calls `reader`'s handler for this unit's value type with the value.
  virtual void Accept(UnitReader& reader) const = 0;
  // Returns the unit's trait set (read-only, borrowed).
  virtual const Traits& GetTraits() const = 0;
};

}  // namespace View

namespace Modification {

class Unit : public View::Unit {
 public:
  using View::Unit::Accept;

  // Calls `writer`'s handler for this unit's value type with the value,
  // which the handler may change in place.
  virtual void Accept(UnitWriter& writer) = 0;
};

}  // namespace Modification

namespace Construction {

class Unit : public Modification::Unit {
 public:
  using Modification::Unit::Accept;
  using Modification::Unit::GetTraits;

  // Calls `builder`'s handler for this unit's value type with the value,
  // which the handler may change and extend with new owned parts.
  virtual void Accept(UnitBuilder& builder) = 0;
  // Returns the unit's trait set, to which traits may be added and from which
  // they may be removed (borrowed).
  virtual Traits& GetTraits() = 0;
};

}  // namespace Construction
}  // namespace Por

#endif  // COMMON_POR_UNIT_H_
