// Por::PropertyCursor: walks the properties of a composite value one by one,
// for code that cannot work inside a ForEach callback.
//
//   for (auto cursor = composite.GetCursor(); cursor.IsValid(); cursor.Advance()) {
//     const Por::View::Property& property = cursor.Current();
//     ...
//   }
//
// A cursor is a small value: a shared pointer to a state record (a position
// starting at 0 and a reference to the composite's ordered property list).
// Copies of a cursor share that record, so advancing one advances all.
// The cursor reads the live list: changing the composite (Set, Remove) while
// a cursor is in use leaves the cursor undefined, and so does destroying the
// composite.
//
// Part of the host contract (cmake/HostContract.cmake): fixed layout.
#ifndef COMMON_POR_PROPERTY_CURSOR_H_
#define COMMON_POR_PROPERTY_CURSOR_H_

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "common/por/unit_fwd.h"

namespace Por {
namespace Detail {

// The state a cursor reads: the position and the composite's properties in
// name order. Implementations of CompositeValue keep their properties in
// such a vector and hand out cursors over it.
struct PropertyCursorState {
  size_t position;
  const std::vector<PropertyPtr>& properties;
};

}  // namespace Detail

// PropertyT is `const View::Property` or `Construction::Property`.
template <class PropertyT>
class PropertyCursor {
 public:
  using State = Detail::PropertyCursorState;

  // `state` must not be null.
  explicit PropertyCursor(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // The property at the position (borrowed). Only while IsValid().
  PropertyT& Current() const { return *state_->properties[state_->position]; }
  // Moves one property on; does nothing at the end.
  void Advance() {
    if (IsValid()) ++state_->position;
  }
  // True while the position is below the number of properties.
  bool IsValid() const { return state_->position < state_->properties.size(); }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace Por

#endif  // COMMON_POR_PROPERTY_CURSOR_H_
