// Diffs: one unit tree that records changes at unit paths (path_utils.h),
// as patches of objects in the host's object registry are written.
//
// Each record places its value at its path, marked with a trait that says
// what the value means:
//
//   AddStateDeclaration  the value is the new state     "StateDeclaration" (nil)
//   AddIncrement         add the delta                  "IncrementState" = delta
//   AddDecrement         subtract the delta             "DecrementState" = delta
//
// The finished diff is the tree of records with the nil trait "PackedDiff";
// a diff without records is a nil unit with the nil trait "EmptyDiff".
//
//   Por::Util::StateDiffBuilder diff(factory);
//   Common::String path = Por::Util::MakePathSegment("Values");
//   Por::Util::AppendPathSegment(path, name);                       // .Values.<name>
//   diff.AddIncrement(path, *amount, *amount);
//   Por::UnitPtr patch = diff.TakeDiff();
//   // {Values: {<name>: amount [IncrementState = amount]}} [PackedDiff]
//
// A record replaces whatever an earlier record put at its path; records at
// different paths share the composites on the way. Values and deltas are
// copied (with the builder's factory); the builder keeps nothing of them.
//
// Failures of placement (a malformed path: 0x00FA0001; a path through a
// record's value: 0x00FA000A or 0x00FA0011; a record at the empty path
// whose value does not merge into the records: 0x00FA0010 to 0x00FA0012)
// are thrown as Por::ModuleError and leave the diff as it was; errors of
// the factory pass through.
//
// Cost per record: one walk of the path and one copy of the value and the
// delta; no tree is copied as a whole, except by a record at the empty
// path, whose merge into the records is tried on a copy of them first.
//
// Thread safety: none; one thread at a time.
#ifndef COMMON_POR_STATE_DIFF_BUILDER_H_
#define COMMON_POR_STATE_DIFF_BUILDER_H_

#include <string_view>

#include "common/non_copyable.h"
#include "common/por/unit_fwd.h"

namespace Por::Util {

class StateDiffBuilder : private Common::NonCopyable {
 public:
  // `factory` makes every unit of the diff and must outlive the builder.
  explicit StateDiffBuilder(Construction::UnitFactory& factory);
  ~StateDiffBuilder();

  // Records `value` as the state at `path`.
  void AddStateDeclaration(std::u16string_view path, const View::Unit& value);
  // Records `value` at `path`, to be increased by `delta`.
  void AddIncrement(std::u16string_view path, const View::Unit& value, const View::Unit& delta);
  // Records `value` at `path`, to be decreased by `delta`.
  void AddDecrement(std::u16string_view path, const View::Unit& value, const View::Unit& delta);

  // Hands out the diff: the records with the trait "PackedDiff", or
  // MakeEmptyDiff without records. The builder is empty again.
  UnitPtr TakeDiff();

 private:
  void Place(std::u16string_view path, const View::Unit& marked);

  UnitPtr root_;  // null until the first record
  Construction::UnitFactory& factory_;
};

// A nil unit with the nil trait "EmptyDiff": the diff of no change.
UnitPtr MakeEmptyDiff(Construction::UnitFactory& factory);

}  // namespace Por::Util

#endif  // COMMON_POR_STATE_DIFF_BUILDER_H_
