// Unit paths: one unit inside a tree, addressed by the property names (and
// array indexes) that lead to it from the root, written as one UTF-16 text.
//
// ## Format
//
// A path is a sequence of segments, each introduced by a separator. Built
// paths always use "." (full stop): ".Values.cpu" is the property "cpu" of
// the property "Values" of the root. The empty path is the root itself.
// Inside a segment the two separator characters are escaped, "." as "&d;"
// and "^" as "&r;"; the ampersand itself is not, so a name that holds "&d;"
// comes back from unescaping as ".".
//
//   Common::String path = Por::Util::MakePathSegment("Values");   // u".Values"
//   Por::Util::AppendPathSegment(path, name);                      // u".Values.a&d;b" for "a.b"
//
// Names are UTF-8 (PropertyName); building a segment converts them to
// UTF-16, reading one converts back (a surrogate pair becomes one four-byte
// sequence; conversion stops at a zero unit, as property names cannot hold
// one).
//
// ## Reading a path
//
// Lookups (FindUnitByPath, RemoveUnitAtPath) are lenient, as the paths that
// hosts and stored patches hold are:
// - "^" (circumflex) separates like ".";
// - a separator followed by the same separator does not end a segment: both
//   stay in it (".V..0" is the one segment "V..0");
// - an empty segment ends the lookup where it is (".a." is ".a");
// - in an array a segment is an element index: decimal digits, spaces before
//   and after allowed, nothing else; a number that does not fit in 64 bits
//   finds nothing, and an index at or past the end throws the array's
//   out-of-range error (0x00FA000F).
// A missing property, a segment that is no index, or a segment meeting a
// value that is neither array nor composite finds nothing (null); lookups
// never throw for a missing name.
//
// The walk that placement uses (WalkPath) is strict: the path must begin
// with "." and must not end with one, only "." separates, and every segment,
// empty ones included, is a property name. Malformed paths throw
// Por::ModuleError 0x00FA0001 with a localized message naming the path
// (line tags of common/por/path_utils):
//   "WalkPath" / 463             a path not beginning with "."
//   "WalkPath" / 465             the path "." alone
//   "AdvanceAndUnescape" / 445   a path ending with "."
//
// ## Changing a tree at a path
//
// RemoveUnitAtPath destroys the unit a lookup finds. PutUnitInLocation
// places a copy of a unit at the place a walk of the path reaches, creating
// the missing composites on the way:
//
//   root = Por::Util::PutUnitInLocation(std::move(root), *count, u".Values.cpu", factory);
//
// Cost: every operation is one pass over the path text, with one composite
// or array lookup per segment; none recurses, whatever the depth.
// PutUnitInLocation copies the unit, and on a root array looks the path up
// once more; at the empty path over a composite or array root it merges
// twice, into a copy of the root first.
//
// Thread safety: paths are plain strings; the operations take no locks and
// work on the caller's tree, which needs exclusive access while it changes.
#ifndef COMMON_POR_PATH_UTILS_H_
#define COMMON_POR_PATH_UTILS_H_

#include <string>
#include <string_view>

#include "common/non_copyable.h"
#include "common/por/property_name.h"
#include "common/por/unit_fwd.h"
#include "common/string.h"

namespace Por::Util {

// Receives the segments of a path from WalkPath.
class PathWalker : private Common::NonCopyable {
 public:
  virtual ~PathWalker() = default;
  // One segment, unescaped, as UTF-8 (borrowed for the call); may be empty.
  virtual void OnSegment(const std::string& name) = 0;
  // The path was empty: sent instead of any segment.
  virtual void OnEmptyPath() = 0;
};

// Returns `segment` with every "." replaced by "&d;" and every "^" by "&r;".
Common::String EscapePathSegment(std::u16string_view segment);

// Replaces, in place and scanning left to right, every "&d;" by "." and then
// every "&r;" by "^".
void UnescapePathSegment(Common::String& segment);

// Returns the path "." + the escaped UTF-16 form of `name`. The name is not
// checked: an empty name gives ".", which the walk refuses.
Common::String MakePathSegment(const PropertyName& name);

// Appends "." and the escaped UTF-16 form of `name` to `path`.
void AppendPathSegment(Common::String& path, const PropertyName& name);

// Returns the unit at `path` below `unit` (the root: `unit` itself), or null
// when there is none; null at once when `unit` is null. Throws the array's
// out-of-range error (0x00FA000F) for an index past an array's end. The
// result is borrowed from the tree.
Construction::Unit* FindUnitByPath(Construction::Unit* unit, std::u16string_view path);
const View::Unit* FindUnitByPath(const View::Unit* unit, std::u16string_view path);

// Sends the segments of `path` to `walker` in order, or OnEmptyPath for the
// empty path. Throws Por::ModuleError 0x00FA0001 for a malformed path (see
// above); a path ending with "." fails when the walk reaches its end, after
// the segments before it were sent.
void WalkPath(std::u16string_view path, PathWalker& walker);

// Returns `*unit`; throws Por::ModuleError 0x00FA001B
// ("CheckBranchValidity" / 332), with a localized message naming `path`,
// when `unit` is null.
Construction::Unit& CheckBranchValidity(Construction::Unit* unit, std::u16string_view path);

// Destroys the unit that FindUnitByPath(&root, path) finds, removing it from
// the composite that holds it. Does nothing when the lookup finds nothing or
// finds the root itself (the empty path, a lone separator). Throws the
// type-mismatch error (0x00FA000A, expected composite) when the unit is an
// array element, and the lookup's errors.
void RemoveUnitAtPath(Construction::Unit& root, std::u16string_view path);

// Places a copy of `unit` (value and traits) at `path` in the tree `root`
// and returns the tree: `root` itself, edited in place, or a new composite
// when `root` is empty or nil and the path is not. The path is walked
// (WalkPath); each segment is a property of a composite:
// - an existing composite on the way is descended into, a missing property
//   or a nil unit on the way becomes a new composite;
// - whatever sits at the last segment is replaced by the copy: the old unit
//   is destroyed only when the new one is set in its place;
// - a root array is merged into as the accumulator merges a composite into
//   it: the first segment's composite is its first element (a new element
//   when it is empty). A path whose lookup (FindUnitByPath) finds an element
//   of the root array is refused, as removing that element would be, with
//   the type mismatch 0x00FA000A (an index past the end: 0x00FA000F);
// - the empty path merges the copy into the root itself, as a unit
//   accumulator in merge mode does (unit_accumulator.h): the traits are
//   added, a nil root takes the value, a composite takes the properties
//   (merged in turn), a root array has its elements overwritten from the
//   first, other values stay (an array's elements given to a root that is
//   no array are dropped).
// Copies are made with `factory`. Throws Por::ModuleError 0x00FA0001 for a
// malformed path, the type mismatch 0x00FA000A when a scalar or an array
// below the root sits where the path needs a composite (0x00FA0011 for a
// scalar below the root), the refusals for a root array above, and for
// the empty path what the merge's assignments refuse (0x00FA0010 to
// 0x00FA0012); `root` is then left to the caller unchanged.
// (The empty-path merge into a composite or array root, which could be
// refused after earlier parts were assigned, is tried on a copy of the root
// first: it costs one copy of the root.) Errors of the factory and the
// holders (memory) pass through and also hand `root` back unchanged, except
// that they may leave that empty-path merge part-way. A nil root is replaced
// by the new tree (its traits go with it, as in a merge) only when the
// placement succeeds. Takes `root` only when it succeeds.
UnitPtr PutUnitInLocation(UnitPtr&& root, const View::Unit& unit, std::u16string_view path,
                          Construction::UnitFactory& factory);

}  // namespace Por::Util

#endif  // COMMON_POR_PATH_UTILS_H_
