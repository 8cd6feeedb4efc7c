#include "common/por/unit_match.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue/message_ids.h"
#include "common/line_tag.h"
#include "common/localized_error.h"
#include "common/por/compare.h"
#include "common/por/const_data_accessor.h"
#include "common/por/equality.h"
#include "common/por/internal/first_item.h"
#include "common/por/module_error.h"
#include "common/por/value_getter.h"
#include "common/por/value_tree.h"
#include "common/por/value_type_index.h"
#include "common/utf.h"

namespace Por::Util {
namespace {

constexpr char kFirst[] = "first";
constexpr char kSecond[] = "second";

// Stops at the first element that the predicate finds equal to the wanted
// unit.
template <class Equal>
class EqualUnitFinder final : public ItemProcessor<const View::Unit> {
 public:
  explicit EqualUnitFinder(const View::Unit& wanted) : wanted_(wanted) {}
  bool Process(const View::Unit& element) override {
    found = Equal()(element, wanted_);
    return found;
  }
  bool found = false;

 private:
  const View::Unit& wanted_;
};

template <class Equal>
class ArrayInclusionChecker final : public View::NullVisitor {
 public:
  explicit ArrayInclusionChecker(const View::Unit& wanted) : finder_(wanted) {}
  using View::NullVisitor::Visit;
  void Visit(const View::ArrayValue& array) override { array.ForEach(finder_); }
  bool Found() const { return finder_.found; }

 private:
  EqualUnitFinder<Equal> finder_;
};

template <class Equal>
bool IsIncluded(const View::Unit& array, const View::Unit& unit) {
  ArrayInclusionChecker<Equal> checker(unit);
  array.Accept(checker);
  return checker.Found();
}

// Records the unit of the property it is given.
class ResultObserver final : public ItemProcessor<const View::Property> {
 public:
  bool Process(const View::Property& property) override {
    found = &property.GetUnit();
    return true;
  }
  const View::Unit* found = nullptr;
};

// Per key-value element: reads "first" and, when it names the key, "second".
class KeyValueAccessor final : public View::NullVisitor {
 public:
  explicit KeyValueAccessor(const PropertyName& name) : name_(name) {}
  using View::NullVisitor::Visit;
  void Visit(const View::CompositeValue& element) override {
    ResultObserver first;
    if (!element.Find(kFirst, first)) return;
    static const Common::String kEmpty;
    if (Common::ToUtf8(GetStringOr(*first.found, kEmpty)) != name_.GetText()) return;
    matched = true;
    ResultObserver second;
    element.Find(kSecond, second);
    result = second.found;
  }
  bool matched = false;
  const View::Unit* result = nullptr;

 private:
  const PropertyName& name_;
};

// Walks the elements of a key-value array until one matches.
class ArrayItemsProcessor final : public ItemProcessor<const View::Unit> {
 public:
  explicit ArrayItemsProcessor(const PropertyName& name) : name_(name) {}
  bool Process(const View::Unit& element) override {
    KeyValueAccessor accessor(name_);
    element.Accept(accessor);
    result = accessor.result;
    return accessor.matched;
  }
  const View::Unit* result = nullptr;

 private:
  const PropertyName& name_;
};

class MapElementFinder final : public View::NullVisitor {
 public:
  explicit MapElementFinder(const PropertyName& name) : name_(name) {}
  using View::NullVisitor::Visit;
  void Visit(const View::CompositeValue& composite) override {
    ResultObserver observer;
    composite.Find(name_, observer);
    result = observer.found;
  }
  void Visit(const View::ArrayValue& array) override {
    ArrayItemsProcessor items(name_);
    array.ForEach(items);
    result = items.result;
  }
  const View::Unit* result = nullptr;

 private:
  const PropertyName& name_;
};

}  // namespace

bool IsIncludedInArray(const View::Unit& array, const View::Unit& unit) {
  return IsIncluded<UnitEqual>(array, unit);
}

bool IsValueIncludedInArray(const View::Unit& array, const View::Unit& unit) {
  return IsIncluded<UnitValueEqual>(array, unit);
}

const View::Unit* FindMember(const View::Unit* unit, const PropertyName& name) {
  if (unit == nullptr) return nullptr;
  MapElementFinder finder(name);
  unit->Accept(finder);
  return finder.result;
}

// ---------------------------------------------------------------------------
// Trait and type queries.

namespace {

constexpr char kSearchable[] = "Searchable";

// Stops at the first trait whose unit's value equals the wanted value.
class HasTraitWithValueProcessor final : public ItemProcessor<const View::Trait> {
 public:
  explicit HasTraitWithValueProcessor(const View::Unit& value) : value_(value) {}
  bool Process(const View::Trait& trait) override {
    found = AreValuesEqual(trait.GetUnit(), value_);
    return found;
  }
  bool found = false;

 private:
  const View::Unit& value_;
};

}  // namespace

bool HasTraits(const View::Unit& unit) { return Detail::HasTraits(unit.GetTraits()); }

bool HasTrait(const View::Unit& unit, const PropertyName& name) {
  Detail::FirstItem<const View::Trait> first;
  unit.GetTraits().ForEachNamed(name, first);
  return first.found != nullptr;
}

bool HasTraitWithValue(const View::Unit& unit, const PropertyName& name, const View::Unit& value) {
  HasTraitWithValueProcessor processor(value);
  unit.GetTraits().ForEachNamed(name, processor);
  return processor.found;
}

bool HasSameValueType(const View::Unit& left, const View::Unit& right) {
  return GetValueTypeIndex(left) == GetValueTypeIndex(right);
}

bool IsArrayUnit(const View::Unit& unit) { return GetValueTypeIndex(unit) == kArrayIndex; }

bool IsCompositeUnit(const View::Unit& unit) { return GetValueTypeIndex(unit) == kCompositeIndex; }

bool IsSearchableArray(const View::Unit& unit) {
  return IsArrayUnit(unit) && HasTrait(unit, kSearchable);
}

// ---------------------------------------------------------------------------
// The operators.

namespace {

constexpr char kFile[] = "common/por/unit_match";
constexpr uint32_t kBadPatternCode = 0x00FA000E;
constexpr Common::LineTag kBetweenRangeTag =
    Common::MakeLineTag(kFile, "ValidateBetweenPattern", 60);
constexpr Common::LineTag kLikeOperandTag = Common::MakeLineTag(kFile, "ValidateLikePattern", 144);
constexpr Common::LineTag kDirectRelativeOperandTag =
    Common::MakeLineTag(kFile, "DirectRelativePattern", 201);
constexpr Common::LineTag kIntersectionSourceTag =
    Common::MakeLineTag(kFile, "HasIntersectionPattern", 264);
constexpr Common::LineTag kIntersectionOperandTag =
    Common::MakeLineTag(kFile, "HasIntersectionPattern", 267);
constexpr Common::LineTag kUnknownPatternTag = Common::MakeLineTag(kFile, "GetPatternByName", 312);

constexpr char kFrom[] = "From";
constexpr char kTo[] = "To";
constexpr char kIs[] = "Is";
constexpr char kPrimaryKey[] = "PrimaryKey";
constexpr char kForeignKey[] = "ForeignKey";
constexpr char kSource[] = "Source";
constexpr char kAnyValue[] = "AnyValue";

using StringValue = View::ComplexValue<Common::String>;

[[noreturn]] void ThrowBadPattern(uint32_t messageId, const Common::LineTag& tag) {
  throw ModuleError(Common::MakeLocalizedError(kBadPatternCode, messageId, tag));
}

bool AnyValuePattern(const View::Unit&, const View::Unit&) { return true; }

bool EqualValuePattern(const View::Unit& source, const View::Unit& operand) {
  return AreValuesEqual(source, operand);
}

bool LessPattern(const View::Unit& source, const View::Unit& operand) {
  return HasSameValueType(source, operand) && CompareUnits(source, operand) < 0;
}

bool LessEqualPattern(const View::Unit& source, const View::Unit& operand) {
  return HasSameValueType(source, operand) && CompareUnits(source, operand) <= 0;
}

bool GreaterPattern(const View::Unit& source, const View::Unit& operand) {
  return HasSameValueType(source, operand) && CompareUnits(source, operand) > 0;
}

bool GreaterEqualPattern(const View::Unit& source, const View::Unit& operand) {
  return HasSameValueType(source, operand) && CompareUnits(source, operand) >= 0;
}

void ValidateBetweenPattern(const View::Unit& from, const View::Unit& to) {
  if (!HasSameValueType(from, to))
    ThrowBadPattern(Catalogue::kInvalidPatternRange, kBetweenRangeTag);
}

// The closed range [From, To]; "To" is read first, so a missing "To" is the
// error even when "From" is missing too.
bool BetweenPattern(const View::Unit& source, const View::Unit& operand) {
  const ConstDataAccessor range(&operand);
  const View::Unit& to = range[kTo].Get();
  const View::Unit& from = range[kFrom].Get();
  ValidateBetweenPattern(from, to);
  if (!HasSameValueType(source, to)) return false;
  if (CompareUnits(source, from) < 0) return false;
  return CompareUnits(source, to) <= 0;
}

bool InPattern(const View::Unit& source, const View::Unit& operand) {
  return IsIncludedInArray(operand, source);
}

bool ValueInPattern(const View::Unit& source, const View::Unit& operand) {
  return IsValueIncludedInArray(operand, source);
}

bool IncludedInArrayPattern(const View::Unit& source, const View::Unit& operand) {
  return IsIncludedInArray(source, operand);
}

bool ValueIncludedInArrayPattern(const View::Unit& source, const View::Unit& operand) {
  return IsValueIncludedInArray(source, operand);
}

// Stops at the first element of the source whose value some element of the
// operand array shares.
class ArrayElementsMatcher final : public ItemProcessor<const View::Unit> {
 public:
  explicit ArrayElementsMatcher(const View::Unit& operand) : operand_(operand) {}
  bool Process(const View::Unit& element) override {
    found = IsValueIncludedInArray(operand_, element);
    return found;
  }
  bool found = false;

 private:
  const View::Unit& operand_;
};

bool HasIntersectionPattern(const View::Unit& source, const View::Unit& operand) {
  const View::ArrayValue* elements = View::GetIf<View::ArrayValue>(source);
  if (elements == nullptr)
    ThrowBadPattern(Catalogue::kInvalidPatternOperand, kIntersectionSourceTag);
  if (!IsArrayUnit(operand))
    ThrowBadPattern(Catalogue::kInvalidPatternOperand, kIntersectionOperandTag);
  ArrayElementsMatcher matcher(operand);
  elements->ForEach(matcher);
  return matcher.found;
}

const Common::String& ValidateLikePattern(const View::Unit& operand) {
  const StringValue* wildcard = View::GetIf<StringValue>(operand);
  if (wildcard == nullptr) ThrowBadPattern(Catalogue::kInvalidPatternOperand, kLikeOperandTag);
  return wildcard->Get();
}

// Stops at the first string element that the wildcard matches; elements of
// other types are skipped.
class ArrayElementsLikeMatcher final : public ItemProcessor<const View::Unit> {
 public:
  explicit ArrayElementsLikeMatcher(const Common::String& wildcard) : wildcard_(wildcard) {}
  bool Process(const View::Unit& element) override {
    const StringValue* text = View::GetIf<StringValue>(element);
    found = text != nullptr && LikeMatch(text->Get(), wildcard_);
    return found;
  }
  bool found = false;

 private:
  const Common::String& wildcard_;
};

bool LikePattern(const View::Unit& source, const View::Unit& operand) {
  const Common::String& wildcard = ValidateLikePattern(operand);
  if (IsSearchableArray(source)) {
    ArrayElementsLikeMatcher matcher(wildcard);
    View::GetIf<View::ArrayValue>(source)->ForEach(matcher);
    return matcher.found;
  }
  const StringValue* text = View::GetIf<StringValue>(source);
  return text != nullptr && LikeMatch(text->Get(), wildcard);
}

bool DirectRelativePattern(const View::Unit& source, const View::Unit& operand) {
  const StringValue* prefix = View::GetIf<StringValue>(operand);
  if (prefix == nullptr)
    ThrowBadPattern(Catalogue::kInvalidPatternOperand, kDirectRelativeOperandTag);
  const StringValue* text = View::GetIf<StringValue>(source);
  return text != nullptr && std::u16string_view(text->Get()).starts_with(prefix->Get());
}

// "Not" and "Or" as functions, for callers of GetPatternByName. MatchPattern
// itself evaluates them on its own stack of frames (PatternMatcher).
bool NotPattern(const View::Unit& source, const View::Unit& operand) {
  return !MatchPattern(source, operand);
}

bool OrPattern(const View::Unit& source, const View::Unit& operand) {
  const View::ArrayValue* alternatives = View::GetIf<View::ArrayValue>(operand);
  if (alternatives == nullptr || alternatives->IsEmpty()) return true;
  bool matched = false;
  auto tryOne = MakeItemProcessor<const View::Unit>([&](const View::Unit& alternative) {
    matched = MatchPattern(source, alternative);
    return matched;
  });
  alternatives->ForEach(tryOne);
  return matched;
}

bool IsPattern(const View::Unit& source, const View::Unit& operand) {
  return HasTraitWithValue(source, kIs, operand);
}

bool PrimaryKeyPattern(const View::Unit& source, const View::Unit& operand) {
  return HasTraitWithValue(source, kPrimaryKey, operand);
}

bool ForeignKeyPattern(const View::Unit& source, const View::Unit& operand) {
  return HasTraitWithValue(source, kForeignKey, operand);
}

bool SourcePattern(const View::Unit& source, const View::Unit& operand) {
  if (HasTrait(operand, kAnyValue)) return HasTrait(source, kSource);
  return HasTraitWithValue(source, kSource, operand);
}

// How PatternMatcher evaluates an operator: by calling its function, or, for
// the two that match sub-patterns, on its own frames.
enum class OperatorKind : uint8_t { kFunction, kNot, kOr };

struct PatternOperator {
  const char* name;
  PatternFunction function;
  OperatorKind kind;
};

// The operator table, sorted by name in byte order (checked below) for the
// binary search of FindOperator. Constant: it needs no initialisation at run
// time and is never changed.
constexpr PatternOperator kOperators[] = {
    {"AnyValue", &AnyValuePattern, OperatorKind::kFunction},
    {"Between", &BetweenPattern, OperatorKind::kFunction},
    {"DirectRelative", &DirectRelativePattern, OperatorKind::kFunction},
    {"EqualValue", &EqualValuePattern, OperatorKind::kFunction},
    {"ForeignKey", &ForeignKeyPattern, OperatorKind::kFunction},
    {"Greater", &GreaterPattern, OperatorKind::kFunction},
    {"GreaterEqual", &GreaterEqualPattern, OperatorKind::kFunction},
    {"HasIntersection", &HasIntersectionPattern, OperatorKind::kFunction},
    {"In", &InPattern, OperatorKind::kFunction},
    {"IncludedInArray", &IncludedInArrayPattern, OperatorKind::kFunction},
    {"Is", &IsPattern, OperatorKind::kFunction},
    {"Less", &LessPattern, OperatorKind::kFunction},
    {"LessEqual", &LessEqualPattern, OperatorKind::kFunction},
    {"Like", &LikePattern, OperatorKind::kFunction},
    {"Not", &NotPattern, OperatorKind::kNot},
    {"Or", &OrPattern, OperatorKind::kOr},
    {"PrimaryKey", &PrimaryKeyPattern, OperatorKind::kFunction},
    {"Source", &SourcePattern, OperatorKind::kFunction},
    {"ValueIn", &ValueInPattern, OperatorKind::kFunction},
    {"ValueIncludedInArray", &ValueIncludedInArrayPattern, OperatorKind::kFunction},
};

constexpr bool OperatorsAreSorted() {
  for (size_t i = 1; i < std::size(kOperators); ++i) {
    if (!(std::string_view(kOperators[i - 1].name) < std::string_view(kOperators[i].name)))
      return false;
  }
  return true;
}
static_assert(std::size(kOperators) == 20, "the pattern language has twenty operators");
static_assert(OperatorsAreSorted(),
              "the operator table must be sorted by name for its binary search");

// The operator named `name`; an unknown name throws 0x00FA000E.
const PatternOperator& FindOperator(const PropertyName& name) {
  const char* text = name.GetText();
  const PatternOperator* end = std::end(kOperators);
  const PatternOperator* found = std::lower_bound(
      std::begin(kOperators), end, text, [](const PatternOperator& entry, const char* wanted) {
        return std::strcmp(entry.name, wanted) < 0;
      });
  if (found == end || std::strcmp(found->name, text) != 0) {
    throw ModuleError(Common::MakeLocalizedError(kBadPatternCode,
                                                 Catalogue::kUnknownPatternOperator,
                                                 {Common::FromUtf8(text)}, kUnknownPatternTag));
  }
  return *found;
}

// ---------------------------------------------------------------------------
// MatchPattern without recursion.
//
// Each MatchPattern(source, pattern) that cannot be decided at once (a
// pattern with traits, or a composite) is a frame on frames_. A frame runs
// the pattern's traits in order and then, for a composite, its properties;
// a "Not" operand, an "Or" alternative and a property's sub-pattern each
// open a frame above it, whose answer the frame then takes (`waiting` says
// for what). The traits, alternatives and properties of the open frames are
// kept in three lists, each frame owning the tail it appended: when a frame
// is on top its items are the last ones of every list, and closing it cuts
// the lists back to where they were when it opened.
class PatternMatcher {
 public:
  bool Match(const View::Unit& source, const View::Unit& pattern) {
    bool answer = false;
    if (Open(source, pattern, answer)) return answer;
    while (true) {
      if (!Advance(answer)) continue;
      Close();
      if (frames_.empty()) return answer;
      Frame& below = frames_.back();
      below.answer = answer;
      below.answered = true;
    }
  }

 private:
  enum class Waiting : uint8_t { kNothing, kNot, kOr, kProperty };
  enum class Stage : uint8_t { kTraits, kProperties };

  struct Frame {
    const View::Unit* source;
    const View::Unit* pattern;
    size_t traitsBegin;
    size_t alternativesBegin;
    size_t propertiesBegin;
    size_t nextTrait;
    size_t nextAlternative;
    size_t nextProperty;
    Stage stage;
    Waiting waiting;
    bool answered;  // the frame above has answered `waiting`
    bool answer;
  };

  // Starts MatchPattern(source, pattern). Returns true with `answer` set when
  // it is decided without a frame (a nil pattern without traits, another
  // value type, a plain value); otherwise opens a frame and returns false.
  bool Open(const View::Unit& source, const View::Unit& pattern, bool& answer) {
    const size_t traitsBegin = traits_.size();
    auto collect = MakeItemProcessor<const View::Trait>(
        [&](const View::Trait& trait) { traits_.push_back(&trait); });
    pattern.GetTraits().ForEach(collect);
    const bool hasTraits = traits_.size() > traitsBegin;
    const ValueTypeIndex type = GetValueTypeIndex(pattern);
    if (!hasTraits && type == kNilIndex) {
      answer = true;
    } else if (GetValueTypeIndex(source) != type) {
      answer = false;
    } else if (!hasTraits && type != kCompositeIndex) {
      answer = AreValuesEqual(source, pattern);
    } else {
      frames_.push_back(Frame{&source, &pattern, traitsBegin, alternatives_.size(),
                              properties_.size(), traitsBegin, 0, 0, Stage::kTraits,
                              Waiting::kNothing, false, false});
      return false;
    }
    traits_.resize(traitsBegin);
    return true;
  }

  // Opens the sub-pattern that the top frame waits for. When it is decided
  // at once, its answer is handed to the top frame straight away.
  void OpenFor(Waiting waiting, const View::Unit& source, const View::Unit& pattern) {
    frames_.back().waiting = waiting;
    bool answer = false;
    if (!Open(source, pattern, answer)) return;
    Frame& top = frames_.back();
    top.answer = answer;
    top.answered = true;
  }

  // Takes one step of the top frame: opens a frame above it or moves on
  // within it (false), or ends it with `answer` (true). A step that opens a
  // frame may move frames_, so no step touches its frame after opening one.
  bool Advance(bool& answer) {
    Frame& frame = frames_.back();
    if (frame.answered) {
      frame.answered = false;
      return TakeAnswer(frame, answer);
    }
    if (frame.stage == Stage::kTraits) return AdvanceTraits(frame, answer);
    return AdvanceProperties(frame, answer);
  }

  // Applies the answer of the sub-pattern to `frame`: ends it (true, with
  // `answer`), opens the next "Or" alternative, or moves on (false).
  bool TakeAnswer(Frame& frame, bool& answer) {
    const Waiting waiting = frame.waiting;
    frame.waiting = Waiting::kNothing;
    switch (waiting) {
      case Waiting::kNot:
        if (frame.answer) return End(answer, false);
        ++frame.nextTrait;
        return false;
      case Waiting::kOr:
        if (frame.answer) {
          alternatives_.resize(frame.alternativesBegin);
          ++frame.nextTrait;
          return false;
        }
        if (++frame.nextAlternative == alternatives_.size()) return End(answer, false);
        OpenFor(Waiting::kOr, *frame.source, *alternatives_[frame.nextAlternative]);
        return false;
      case Waiting::kProperty:
        if (!frame.answer) return End(answer, false);
        ++frame.nextProperty;
        return false;
      case Waiting::kNothing:
        break;
    }
    return false;
  }

  bool AdvanceTraits(Frame& frame, bool& answer) {
    if (frame.nextTrait == traits_.size()) {
      // Every operator holds; a composite goes on with its properties.
      const View::CompositeValue* composite = View::GetIf<View::CompositeValue>(*frame.pattern);
      if (composite == nullptr) return End(answer, true);
      auto collect = MakeItemProcessor<const View::Property>(
          [&](const View::Property& property) { properties_.push_back(&property); });
      composite->ForEach(collect);
      frame.stage = Stage::kProperties;
      frame.nextProperty = frame.propertiesBegin;
      return false;
    }
    const View::Trait& trait = *traits_[frame.nextTrait];
    const PatternOperator& op = FindOperator(trait.GetName());
    const View::Unit& operand = trait.GetUnit();
    switch (op.kind) {
      case OperatorKind::kNot:
        OpenFor(Waiting::kNot, *frame.source, operand);
        return false;
      case OperatorKind::kOr: {
        if (const View::ArrayValue* alternatives = View::GetIf<View::ArrayValue>(operand)) {
          auto collect = MakeItemProcessor<const View::Unit>(
              [&](const View::Unit& alternative) { alternatives_.push_back(&alternative); });
          alternatives->ForEach(collect);
        }
        if (alternatives_.size() == frame.alternativesBegin) {
          ++frame.nextTrait;  // an empty or non-array operand holds
          return false;
        }
        frame.nextAlternative = frame.alternativesBegin;
        OpenFor(Waiting::kOr, *frame.source, *alternatives_[frame.nextAlternative]);
        return false;
      }
      case OperatorKind::kFunction:
        if (!op.function(*frame.source, operand)) return End(answer, false);
        ++frame.nextTrait;
        return false;
    }
    return false;
  }

  bool AdvanceProperties(Frame& frame, bool& answer) {
    if (frame.nextProperty == properties_.size()) return End(answer, true);
    const View::Property& wanted = *properties_[frame.nextProperty];
    // The source has the pattern's type, a composite.
    const View::Property* found = nullptr;
    auto record = MakeItemProcessor<const View::Property>([&](const View::Property& property) {
      found = &property;
      return true;
    });
    View::GetIf<View::CompositeValue>(*frame.source)->Find(wanted.GetName(), record);
    if (found == nullptr) return End(answer, false);
    OpenFor(Waiting::kProperty, found->GetUnit(), wanted.GetUnit());
    return false;
  }

  static bool End(bool& answer, bool value) {
    answer = value;
    return true;
  }

  // Removes the top frame and the items it appended.
  void Close() {
    const Frame& frame = frames_.back();
    traits_.resize(frame.traitsBegin);
    alternatives_.resize(frame.alternativesBegin);
    properties_.resize(frame.propertiesBegin);
    frames_.pop_back();
  }

  std::vector<Frame> frames_;
  std::vector<const View::Trait*> traits_;
  std::vector<const View::Unit*> alternatives_;
  std::vector<const View::Property*> properties_;
};

}  // namespace

PatternFunction GetPatternByName(const PropertyName& name) { return FindOperator(name).function; }

bool MatchPattern(const View::Unit& source, const View::Unit& pattern) {
  PatternMatcher matcher;
  return matcher.Match(source, pattern);
}

}  // namespace Por::Util
