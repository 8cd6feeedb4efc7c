#include "common/por/path_utils.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "catalogue/message_ids.h"
#include "common/line_tag.h"
#include "common/localized_error.h"
#include "common/por/const_data_accessor.h"
#include "common/por/copy_unit.h"
#include "common/por/internal/first_item.h"
#include "common/por/module_error.h"
#include "common/por/types_mismatch.h"
#include "common/por/unit_accumulator.h"
#include "common/por/value_tree.h"
#include "common/por/value_type_index.h"
#include "common/utf.h"

namespace Por::Util {
namespace {

// Hosts and stored errors recognise these failures by their tags.
constexpr char kFile[] = "common/por/path_utils";
constexpr Common::LineTag kNoLeadingSeparatorTag = Common::MakeLineTag(kFile, "WalkPath", 463);
constexpr Common::LineTag kSeparatorAloneTag = Common::MakeLineTag(kFile, "WalkPath", 465);
constexpr Common::LineTag kTrailingSeparatorTag =
    Common::MakeLineTag(kFile, "AdvanceAndUnescape", 445);
constexpr Common::LineTag kMissingBranchTag =
    Common::MakeLineTag(kFile, "CheckBranchValidity", 332);

constexpr uint32_t kMalformedPathCode = 0x00FA0001;
constexpr uint32_t kMissingBranchCode = 0x00FA001B;

constexpr char16_t kSeparator = u'.';
constexpr char16_t kAlternativeSeparator = u'^';

[[noreturn]] void ThrowPathError(uint32_t code, uint32_t messageId, std::u16string_view path,
                                 const Common::LineTag& tag) {
  throw ModuleError(Common::MakeLocalizedError(code, messageId, {Common::String(path)}, tag));
}

bool IsLookupSeparator(char16_t c) { return c == kSeparator || c == kAlternativeSeparator; }

// Escapes the separators of text[from, end) in place.
void EscapeInPlace(Common::String& text, size_t from) {
  size_t separators = 0;
  for (size_t i = from; i < text.size(); ++i) separators += IsLookupSeparator(text[i]) ? 1 : 0;
  if (separators == 0) return;
  // Each separator grows by two units; fill from the back.
  size_t read = text.size();
  text.resize(text.size() + 2 * separators);
  size_t write = text.size();
  while (read > from) {
    const char16_t c = text[--read];
    if (IsLookupSeparator(c)) {
      text[--write] = u';';
      text[--write] = c == kSeparator ? u'd' : u'r';
      text[--write] = u'&';
    } else {
      text[--write] = c;
    }
  }
}

// The segment's text without its escapes. The two replacements of
// UnescapePathSegment cannot make each other's sequence (neither "." nor "^"
// is part of "&r;" or "&d;"), so one left-to-right pass does both.
template <class Output>
void Unescape(std::u16string_view segment, Output& out) {
  for (size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] == u'&' && i + 2 < segment.size() && segment[i + 2] == u';' &&
        (segment[i + 1] == u'd' || segment[i + 1] == u'r')) {
      out.push_back(segment[i + 1] == u'd' ? kSeparator : kAlternativeSeparator);
      i += 2;
    } else {
      out.push_back(segment[i]);
    }
  }
}

bool HasEscape(std::u16string_view segment) {
  return segment.find(u'&') != std::u16string_view::npos;
}

// The unescaped segment as UTF-8.
std::string SegmentName(std::u16string_view segment) {
  if (!HasEscape(segment)) {
    // Names are mostly ASCII: one unit, one byte.
    bool ascii = true;
    for (const char16_t c : segment) ascii = ascii && c != 0 && c < 0x80;
    if (ascii) {
      std::string name(segment.size(), '\0');
      for (size_t i = 0; i < segment.size(); ++i) name[i] = static_cast<char>(segment[i]);
      return name;
    }
    return Common::ToUtf8(segment);
  }
  Common::String unescaped;
  unescaped.reserve(segment.size());
  Unescape(segment, unescaped);
  return Common::ToUtf8(unescaped);
}

// Reads an array index: decimal digits with spaces before and after,
// nothing else, fitting in 64 bits. Escapes stand for separators, which are
// no digits, so the raw segment is read.
bool ParseIndex(std::u16string_view segment, uint64_t& index) {
  size_t i = 0;
  while (i < segment.size() && segment[i] == u' ') ++i;
  const size_t digits = i;
  uint64_t value = 0;
  for (; i < segment.size() && segment[i] >= u'0' && segment[i] <= u'9'; ++i) {
    const uint64_t digit = segment[i] - u'0';
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  if (i == digits) return false;
  while (i < segment.size() && segment[i] == u' ') ++i;
  if (i != segment.size()) return false;
  index = value;
  return true;
}

// Cuts lookup segments off the front of a path.
class LookupSegments {
 public:
  explicit LookupSegments(std::u16string_view path) : path_(path) {}

  // The next segment, or false when the lookup ends here: the text is used
  // up or the segment is empty. `separator` is the position of the separator
  // that introduced it (npos for a first segment without one).
  bool Next(std::u16string_view& segment, size_t& separator) {
    separator = std::u16string_view::npos;
    if (position_ < path_.size() && IsLookupSeparator(path_[position_])) separator = position_++;
    const size_t start = position_;
    size_t end = start;
    while (end < path_.size()) {
      const char16_t c = path_[end];
      if (!IsLookupSeparator(c)) {
        ++end;
      } else if (end + 1 < path_.size() && path_[end + 1] == c) {
        end += 2;  // a doubled separator stays in the segment
      } else {
        break;
      }
    }
    position_ = end;
    segment = path_.substr(start, end - start);
    return !segment.empty();
  }

 private:
  std::u16string_view path_;
  size_t position_ = 0;
};

// The unit the segment names inside `unit`: an element of an array, the
// unit of a property of a composite; null for anything else.
template <class UnitT>
UnitT* Resolve(UnitT& unit, std::u16string_view segment) {
  constexpr bool kReadOnly = std::is_const_v<UnitT>;
  using PropertyT = std::conditional_t<kReadOnly, const View::Property, Construction::Property>;
  UnitT* found = nullptr;
  auto resolve = [&](auto& value) {
    using V = std::remove_cvref_t<decltype(value)>;
    if constexpr (Detail::InterfaceIndex<V> == kArrayIndex) {
      uint64_t index = 0;
      if (!ParseIndex(segment, index)) return;
      Detail::FirstItem<UnitT> element;
      value.ProcessAt(static_cast<size_t>(index), element);  // throws past the end
      found = element.found;
    } else if constexpr (Detail::InterfaceIndex<V> == kCompositeIndex) {
      const PropertyName name(SegmentName(segment));
      Detail::FirstItem<PropertyT> property;
      if (value.Find(name, property)) found = &property.found->GetUnit();
    }
  };
  if constexpr (kReadOnly) {
    View::Dispatch(unit, resolve);
  } else {
    Construction::Dispatch(unit, resolve);
  }
  return found;
}

template <class UnitT>
UnitT* FindIn(UnitT* unit, std::u16string_view path) {
  LookupSegments segments(path);
  std::u16string_view segment;
  size_t separator = 0;
  while (unit != nullptr && segments.Next(segment, separator)) unit = Resolve(*unit, segment);
  return unit;
}

// What a lookup of a path finds, with the unit it was found in and the
// segment that named it.
struct FoundWithParent {
  Construction::Unit* unit = nullptr;    // null: nothing found
  Construction::Unit* parent = nullptr;  // null: the root itself was found
  std::u16string_view segment;           // the last segment
  size_t separator = 0;                  // its separator's position, or npos
};

// The lookup of FindUnitByPath, keeping the parent of the unit it finds.
FoundWithParent FindWithParent(Construction::Unit& root, std::u16string_view path) {
  LookupSegments segments(path);
  std::u16string_view segment;
  size_t separator = 0;
  FoundWithParent found;
  found.unit = &root;
  while (found.unit != nullptr && segments.Next(segment, separator)) {
    found.parent = found.unit;
    found.segment = segment;
    found.separator = separator;
    found.unit = Resolve(*found.unit, segment);
  }
  return found;
}

// Throws what WalkPath throws for `path`, without walking it: the walk
// fails only at a path's first character, at a lone ".", or at a "." that
// ends the path.
void CheckWalkablePath(std::u16string_view path) {
  if (path.empty()) return;
  if (path[0] != kSeparator) {
    ThrowPathError(kMalformedPathCode, Catalogue::kPathWithoutLeadingSeparator, path,
                   kNoLeadingSeparatorTag);
  }
  if (path.size() == 1) {
    ThrowPathError(kMalformedPathCode, Catalogue::kPathOfSeparatorAlone, path, kSeparatorAloneTag);
  }
  if (path.back() == kSeparator) {
    ThrowPathError(kMalformedPathCode, Catalogue::kPathEndingWithSeparator, path,
                   kTrailingSeparatorTag);
  }
}

// Opens one composite level per segment in a merging accumulator. The last
// segment is opened as a new property, so that the placed unit replaces
// whatever sits there; each level is opened when the next segment arrives,
// which is how the walker learns which segment is the last.
class PlacementWalker final : public PathWalker {
 public:
  explicit PlacementWalker(UnitAccumulator& accumulator) : accumulator_(accumulator) {}

  void OnSegment(const std::string& name) override {
    if (pending_) Open(false);
    name_ = name;
    pending_ = true;
  }
  void OnEmptyPath() override {}

  // Opens the last segment.
  void Finish() {
    if (pending_) Open(true);
  }

 private:
  void Open(bool last) {
    const PropertyName name(std::move(name_));
    accumulator_.BeginComposite();
    if (last) {
      accumulator_.BeginNewProperty(name);
    } else {
      accumulator_.BeginProperty(name);
    }
    pending_ = false;
  }

  UnitAccumulator& accumulator_;
  std::string name_;
  bool pending_ = false;
};

// Gives the accumulator's root back to `root` when the scope is left by an
// exception.
struct GiveBackOnFailure {
  UnitAccumulator& accumulator;
  UnitPtr& root;
  const int exceptions = std::uncaught_exceptions();

  ~GiveBackOnFailure() {
    if (std::uncaught_exceptions() > exceptions) root = accumulator.ReleaseRoot();
  }
};

// Merges `unit` at `path` into `root` with an accumulator and returns the
// tree; a refusal on the way hands the root back through `root`.
UnitPtr Place(UnitPtr&& root, const View::Unit& unit, std::u16string_view path,
              Construction::UnitFactory& factory) {
  UnitAccumulator accumulator(std::move(root), factory);
  // Every refusal of a non-empty path comes before the tree changes: a
  // failure hands the tree back to the caller.
  GiveBackOnFailure giveBack{accumulator, root};
  PlacementWalker walker(accumulator);
  WalkPath(path, walker);
  walker.Finish();
  // The accumulator lives on this stack, so the handle owns nothing.
  const UnitBuilderRef builder(std::shared_ptr<UnitBuilder>(std::shared_ptr<void>(), &accumulator),
                               factory);
  const size_t finished = accumulator.GetFinishedRoots();
  builder.PutUnit(unit);
  // Close the levels still open, up to the root. The unit's own End closed
  // the last property level, or the root itself for the empty path (unless
  // the root is an array, whose element the unit went into).
  while (accumulator.GetFinishedRoots() == finished) accumulator.End();
  return accumulator.TakeResult();
}

}  // namespace

Common::String EscapePathSegment(std::u16string_view segment) {
  Common::String escaped(segment);
  EscapeInPlace(escaped, 0);
  return escaped;
}

void UnescapePathSegment(Common::String& segment) {
  if (!HasEscape(segment)) return;
  Common::String unescaped;
  unescaped.reserve(segment.size());
  Unescape(segment, unescaped);
  segment = std::move(unescaped);
}

Common::String MakePathSegment(const PropertyName& name) {
  Common::String path;
  AppendPathSegment(path, name);
  return path;
}

void AppendPathSegment(Common::String& path, const PropertyName& name) {
  path.push_back(kSeparator);
  const size_t start = path.size();
  // Names are mostly ASCII: one byte, one unit, escaped on the way.
  const char* text = name.GetText();
  size_t length = 0;
  bool ascii = true;
  for (; text[length] != '\0'; ++length)
    ascii = ascii && static_cast<unsigned char>(text[length]) < 0x80;
  if (ascii) {
    path.reserve(start + length);
    for (size_t i = 0; i < length; ++i) {
      const char16_t c = static_cast<char16_t>(text[i]);
      if (IsLookupSeparator(c)) {
        path.push_back(u'&');
        path.push_back(c == kSeparator ? u'd' : u'r');
        path.push_back(u';');
      } else {
        path.push_back(c);
      }
    }
    return;
  }
  Common::Utf8ToUtf16(text, length, path);
  EscapeInPlace(path, start);
}

Construction::Unit* FindUnitByPath(Construction::Unit* unit, std::u16string_view path) {
  return FindIn(unit, path);
}

const View::Unit* FindUnitByPath(const View::Unit* unit, std::u16string_view path) {
  return FindIn(unit, path);
}

void WalkPath(std::u16string_view path, PathWalker& walker) {
  if (path.empty()) {
    walker.OnEmptyPath();
    return;
  }
  if (path[0] != kSeparator) {
    ThrowPathError(kMalformedPathCode, Catalogue::kPathWithoutLeadingSeparator, path,
                   kNoLeadingSeparatorTag);
  }
  if (path.size() == 1) {
    ThrowPathError(kMalformedPathCode, Catalogue::kPathOfSeparatorAlone, path, kSeparatorAloneTag);
  }
  size_t position = 1;
  for (;;) {
    const size_t next = path.find(kSeparator, position);
    if (next == path.size() - 1) {
      ThrowPathError(kMalformedPathCode, Catalogue::kPathEndingWithSeparator, path,
                     kTrailingSeparatorTag);
    }
    const size_t end = next == std::u16string_view::npos ? path.size() : next;
    walker.OnSegment(SegmentName(path.substr(position, end - position)));
    if (end == path.size()) return;
    position = end + 1;
  }
}

Construction::Unit& CheckBranchValidity(Construction::Unit* unit, std::u16string_view path) {
  if (unit == nullptr)
    ThrowPathError(kMissingBranchCode, Catalogue::kUnitPathNotFound, path, kMissingBranchTag);
  return *unit;
}

void RemoveUnitAtPath(Construction::Unit& root, std::u16string_view path) {
  const FoundWithParent found = FindWithParent(root, path);
  if (found.unit == nullptr || found.parent == nullptr) return;
  const std::u16string_view parentPath = found.separator == std::u16string_view::npos
                                             ? std::u16string_view()
                                             : path.substr(0, found.separator);
  DeleteProperty(CheckBranchValidity(found.parent, parentPath),
                 PropertyName(SegmentName(found.segment)));
}

UnitPtr PutUnitInLocation(UnitPtr&& root, const View::Unit& unit, std::u16string_view path,
                          Construction::UnitFactory& factory) {
  // A malformed path is refused before the tree is touched.
  CheckWalkablePath(path);
  const ValueTypeIndex type = root == nullptr ? kNilIndex : GetValueTypeIndex(*root);
  if (root != nullptr && type == kNilIndex) {
    // A nil root gives way to the new tree, traits and all, as a merge
    // replaces it: the tree is built without it, so that a failure on the
    // way leaves it with the caller as it was.
    UnitPtr none;
    UnitPtr placed = Place(std::move(none), unit, path, factory);
    root.reset();
    return placed;
  }
  if (type == kArrayIndex && !path.empty()) {
    // Whatever sits at the path is replaced; on a root array the lookup
    // reads the first segment as an element index, and an element cannot
    // be replaced by a property. Refused as removing it would be: the type
    // mismatch 0x00FA000A, or the array's 0x00FA000F for an index past the
    // end.
    const FoundWithParent found = FindWithParent(*root, path);
    if (found.unit != nullptr && found.parent != nullptr) {
      const ValueTypeIndex parentType = GetValueTypeIndex(*found.parent);
      if (parentType != kCompositeIndex) ThrowTypeMismatch(kCompositeIndex, parentType);
    }
  }
  if (path.empty() && (type == kCompositeIndex || type == kArrayIndex)) {
    // The merge into a composite or an array can be refused part-way, after
    // earlier parts were assigned: it is tried on a copy first, so that a
    // refusal leaves the root as it was.
    Place(CopyUnit(*root, factory), unit, path, factory);
  }
  return Place(std::move(root), unit, path, factory);
}

}  // namespace Por::Util