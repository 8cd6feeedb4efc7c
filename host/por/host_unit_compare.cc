/*
 * Orders and equates value-tree units by walking both trees together. CompareUnits settles on the
 * values first and turns to the traits only on a tie, while AreUnitsEqual checks the traits first
 * and the values last. Both resolve a unit to a ValueRef and switch on its type index once the two
 * indexes are known to be equal, and both recurse for array elements, composite properties and the
 * units of traits. The trait order also uses AreUnitsEqual, to pair up traits before it ranks what
 * is left over.
 */
#include "host/por/host_unit_compare.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/guid.h"
#include "common/por/item_processor.h"
#include "common/por/property.h"
#include "common/por/property_name.h"
#include "common/por/trait.h"
#include "common/por/traits.h"
#include "host/por/host_value_ref.h"

namespace PorHost {
namespace {

using Por::View::ArrayValue;
using Por::View::CompositeValue;
using Por::View::Property;
using Por::View::Trait;
using Por::View::Unit;

template <class T>
int Sign(T left, T right) {
  if (left < right) return -1;
  return right < left ? 1 : 0;
}

int SignOf(int value) {
  if (value < 0) return -1;
  return value > 0 ? 1 : 0;
}

// A NaN on either side orders after.
int CompareDoubles(double left, double right) {
  if (left < right) return -1;
  return left == right ? 0 : 1;
}

// Lexicographic over the unsigned elements, the shorter first on a common
// prefix.
template <class Sequence>
int CompareSequences(const Sequence& left, const Sequence& right) {
  const size_t common = std::min(left.size(), right.size());
  for (size_t i = 0; i < common; ++i) {
    const int order = Sign(left[i], right[i]);
    if (order != 0) return order;
  }
  // "ab" against "abc" ties over two elements, and then 2 < 3 gives -1.
  return Sign(left.size(), right.size());
}

// Compares the fields as numbers, which on a little-endian machine differs from the order a memcmp
// would give for the first three.
int CompareGuids(const Por::Guid& left, const Por::Guid& right) {
  if (int order = Sign(left.data1, right.data1); order != 0) return order;
  if (int order = Sign(left.data2, right.data2); order != 0) return order;
  if (int order = Sign(left.data3, right.data3); order != 0) return order;
  for (size_t i = 0; i < sizeof(left.data4); ++i) {
    if (int order = Sign(left.data4[i], right.data4[i]); order != 0) return order;
  }
  return 0;
}

// ---- errors -----------------------------------------------------------------

// The next name of a comma-separated list at `position`: the text up to the
// next comma. Text after the last comma is no name.
bool NextName(const char* list, size_t& position, std::string_view& name) {
  const char* start = list + position;
  const char* comma = std::strchr(start, ',');
  if (comma == nullptr) return false;
  name = std::string_view(start, static_cast<size_t>(comma - start));
  // With "a,b,$module" the position goes 0, 2, 4, stepping over each comma; the third call finds
  // no comma and returns false with position and name untouched.
  position += name.size() + 1;
  return true;
}

// Present on one side only: that side is greater.
int ComparePresence(const void* left, const void* right) {
  if (left != nullptr && right == nullptr) return 1;
  if (left == nullptr && right != nullptr) return -1;
  return 0;
}

int CompareParameter(const Common::ErrorNode* left, const Common::ErrorNode* right,
                     const char* name) {
  // Wide text is compared first, then narrow text, then the integer. Each node is asked through
  // its own table, since the two may come from different modules.
  const char16_t* leftWide = left->ops->GetWideParameter(left, name);
  const char16_t* rightWide = right->ops->GetWideParameter(right, name);
  if (int order = ComparePresence(leftWide, rightWide); order != 0) return order;
  if (leftWide != nullptr) {
    const size_t leftLength = std::char_traits<char16_t>::length(leftWide);
    const size_t rightLength = std::char_traits<char16_t>::length(rightWide);
    // Length decides before content, unlike the order of string values: u"b" comes before u"aa".
    // Equal lengths also keep the memcmp inside both texts.
    if (leftLength != rightLength) return Sign(leftLength, rightLength);
    // Byte order of the stored code units, low byte first.
    if (int order = SignOf(std::memcmp(leftWide, rightWide, leftLength * sizeof(char16_t)));
        order != 0) {
      return order;
    }
  }
  const char* leftNarrow = left->ops->GetNarrowParameter(left, name);
  const char* rightNarrow = right->ops->GetNarrowParameter(right, name);
  if (int order = ComparePresence(leftNarrow, rightNarrow); order != 0) return order;
  if (leftNarrow != nullptr) {
    if (int order = SignOf(std::strcmp(leftNarrow, rightNarrow)); order != 0) return order;
  }
  // Integers order the other way round: the greater value orders first.
  return -Sign(left->ops->GetIntegerParameter(left, name),
               right->ops->GetIntegerParameter(right, name));
}

// The lists are walked in step, so the same names in another order do not tie. The values under a
// name are compared before the next name is read.
int CompareParameters(const Common::ErrorNode* left, const Common::ErrorNode* right) {
  const char* leftList = left->ops->GetParameterNames(left);
  const char* rightList = right->ops->GetParameterNames(right);
  if (int order = ComparePresence(leftList, rightList); order != 0) return order;
  if (leftList == nullptr) return 0;
  size_t leftPosition = 0;
  size_t rightPosition = 0;
  for (;;) {
    std::string_view leftName;
    std::string_view rightName;
    const bool hasLeft = NextName(leftList, leftPosition, leftName);
    const bool hasRight = NextName(rightList, rightPosition, rightName);
    // Ends the loop when either list runs out: a shorter left list gives Sign(false, true), which
    // is -1, and two finished lists give 0.
    if (!hasLeft || !hasRight) return Sign(hasLeft, hasRight);
    if (int order = SignOf(leftName.compare(rightName)); order != 0) return order;
    // The view points into the list and is followed by a comma, so the lookup needs a terminated
    // copy.
    const std::string name(leftName);
    if (int order = CompareParameter(left, right, name.c_str()); order != 0) return order;
  }
}

// ---- traits -----------------------------------------------------------------

// The traits of a unit, borrowed. The first few are kept in place, so
// comparing units with a handful of traits (keys, counters) allocates
// nothing.
class TraitList {
 public:
  // Keeps the addresses of the traits beyond the walk, so the unit must stay alive and unchanged
  // while the list is used. The order of the walk is kept.
  explicit TraitList(const Unit& unit) {
    auto collect = Por::MakeItemProcessor<const Trait>([&](const Trait& trait) { Add(&trait); });
    unit.GetTraits().ForEach(collect);
  }
  TraitList(const TraitList&) = delete;
  TraitList& operator=(const TraitList&) = delete;

  const Trait* const* begin() const { return spilled_.empty() ? inPlace_ : spilled_.data(); }
  const Trait* const* end() const { return begin() + size_; }

 private:
  static constexpr size_t kInPlace = 8;

  void Add(const Trait* trait) {
    if (size_ < kInPlace) {
      inPlace_[size_++] = trait;
      return;
    }
    // The ninth trait copies the first eight into the vector before it is added, so iteration has
    // one contiguous range to go through. After that the in-place array is no longer read.
    if (spilled_.empty()) spilled_.assign(inPlace_, inPlace_ + size_);
    spilled_.push_back(trait);
    ++size_;
  }

  const Trait* inPlace_[kInPlace] = {};
  size_t size_ = 0;
  std::vector<const Trait*> spilled_;  // all of them, once past kInPlace
};

bool SameName(const Trait& left, const Trait& right) {
  return std::strcmp(left.GetName().GetText(), right.GetName().GetText()) == 0;
}

// True when `traits` hold one of `trait`'s name with an equal unit.
bool HasPartner(const Trait& trait, const TraitList& traits) {
  for (const Trait* other : traits) {
    if (SameName(trait, *other) && AreUnitsEqual(trait.GetUnit(), other->GetUnit())) return true;
  }
  return false;
}

// Checks one direction only; equality needs a second call with the units swapped. A source without
// traits is included in any target, and two equal source traits may both match the same target
// trait.
bool AreTraitsIncluded(const Unit& source, const Unit& target) {
  bool included = true;
  auto check = Por::MakeItemProcessor<const Trait>([&](const Trait& trait) {
    bool found = false;
    auto match = Por::MakeItemProcessor<const Trait>([&](const Trait& candidate) {
      // Overwritten for each candidate, so the walk has to end at the first hit; a later unequal
      // candidate would reset it to false.
      found = AreUnitsEqual(trait.GetUnit(), candidate.GetUnit());
      return found;
    });
    target.GetTraits().ForEachNamed(trait.GetName(), match);
    included = found;
    return !included;
  });
  source.GetTraits().ForEach(check);
  return included;
}

// The representative of one side's unmatched traits: the smallest unit among
// the unmatched traits of the first unmatched name.
struct Candidate {
  const Trait* trait = nullptr;
  bool closed = false;

  // Expects traits grouped by name. With unmatched A:5, A:3, B:1 it takes A:5, replaces it with
  // A:3 because 3 orders before 5, and closes at B:1, after which nothing changes it.
  void Offer(const Trait& other) {
    if (closed) return;
    if (trait == nullptr) {
      trait = &other;
    } else if (!SameName(*trait, other)) {
      closed = true;
    } else if (CompareUnits(other.GetUnit(), trait->GetUnit()) < 0) {
      trait = &other;
    }
  }
};

// Traits pair when name and unit are both equal; the unit carrying an
// unmatched trait is the greater.
int CompareTraits(const Unit& left, const Unit& right) {
  const TraitList leftTraits(left);
  const TraitList rightTraits(right);
  int pairResult = 0;
  Candidate leftCandidate;
  Candidate rightCandidate;
  bool stopped = false;
  for (const Trait* trait : leftTraits) {
    const Trait* partner = nullptr;
    for (const Trait* other : rightTraits) {
      if (SameName(*trait, *other) && AreUnitsEqual(trait->GetUnit(), other->GetUnit())) {
        partner = other;
        break;
      }
    }
    if (partner != nullptr) {
      if (leftCandidate.trait != nullptr || rightCandidate.trait != nullptr) continue;
      pairResult = CompareUnits(trait->GetUnit(), partner->GetUnit());
      if (pairResult != 0) {
        // No candidate exists on either side here, so skipping the pass over the right traits
        // leads straight to returning pairResult.
        stopped = true;
        break;
      }
    } else {
      leftCandidate.Offer(*trait);
      if (leftCandidate.closed && rightCandidate.closed) {
        stopped = true;
        break;
      }
    }
  }
  if (!stopped) {
    for (const Trait* trait : rightTraits) {
      if (HasPartner(*trait, leftTraits)) continue;
      rightCandidate.Offer(*trait);
      if (leftCandidate.closed && rightCandidate.closed) break;
    }
  }
  if (leftCandidate.trait != nullptr && rightCandidate.trait == nullptr) return 1;
  if (leftCandidate.trait == nullptr && rightCandidate.trait != nullptr) return -1;
  if (leftCandidate.trait == nullptr) return pairResult;
  // Both sides have a leftover: with B on the left and C on the right, the left orders first.
  // Under one name the units decide, such as A:3 before A:5.
  const int names = std::strcmp(leftCandidate.trait->GetName().GetText(),
                                rightCandidate.trait->GetName().GetText());
  if (names != 0) return SignOf(names);
  return CompareUnits(leftCandidate.trait->GetUnit(), rightCandidate.trait->GetUnit());
}

// ---- arrays and composites --------------------------------------------------

const Unit& ElementAt(const ArrayValue& array, size_t index) {
  const Unit* element = nullptr;
  auto keep = Por::MakeItemProcessor<const Unit>([&](const Unit& unit) { element = &unit; });
  // The index must be below the array's size, or the pointer may still be null at the dereference;
  // both callers first check that the sizes are equal and then loop below them.
  array.ProcessAt(index, keep);
  return *element;
}

int CompareArrays(const ArrayValue& left, const ArrayValue& right) {
  const size_t size = left.GetSize();
  // The count outranks the contents: [9] orders before [1, 1].
  if (size != right.GetSize()) return Sign(size, right.GetSize());
  for (size_t i = 0; i < size; ++i) {
    if (int order = CompareUnits(ElementAt(left, i), ElementAt(right, i)); order != 0) return order;
  }
  return 0;
}

bool AreArraysEqual(const ArrayValue& left, const ArrayValue& right) {
  const size_t size = left.GetSize();
  if (size != right.GetSize()) return false;
  for (size_t i = 0; i < size; ++i) {
    if (!AreUnitsEqual(ElementAt(left, i), ElementAt(right, i))) return false;
  }
  return true;
}

const Unit* FindUnit(const CompositeValue& composite, const Por::PropertyName& name) {
  const Unit* unit = nullptr;
  auto keep = Por::MakeItemProcessor<const Property>(
      [&](const Property& property) { unit = &property.GetUnit(); });
  composite.Find(name, keep);
  return unit;
}

// A composite with a property the other lacks is the greater; when both
// have extra properties their first extra names decide; otherwise the first
// unequal pair of units under equal names.
int CompareComposites(const CompositeValue& left, const CompositeValue& right) {
  int pairResult = 0;
  std::string leftOnly;
  std::string rightOnly;
  auto walkLeft = Por::MakeItemProcessor<const Property>([&](const Property& property) {
    const Unit* partner = FindUnit(right, property.GetName());
    if (partner != nullptr) {
      // Pairs count only until one is unequal or an extra name turns up, yet the walk goes on,
      // because an extra property outranks an unequal pair. For {a:1, b:2} against {a:5} the pair
      // gives -1, but b is extra on the left and the result is 1.
      if (leftOnly.empty() && rightOnly.empty() && pairResult == 0) {
        pairResult = CompareUnits(property.GetUnit(), *partner);
      }
      return false;
    }
    if (leftOnly.empty()) leftOnly = property.GetName().GetText();
    return !rightOnly.empty();
  });
  left.ForEach(walkLeft);
  auto walkRight = Por::MakeItemProcessor<const Property>([&](const Property& property) {
    if (FindUnit(left, property.GetName()) != nullptr) return false;
    if (rightOnly.empty()) rightOnly = property.GetName().GetText();
    return !leftOnly.empty();
  });
  if (leftOnly.empty() || rightOnly.empty()) right.ForEach(walkRight);
  // A side without extras has an empty name here, which strcmp puts first, so the other side is
  // greater. Two extras cannot share a name, since each is absent from the other composite; b
  // against c gives -1.
  if (!leftOnly.empty() || !rightOnly.empty())
    return std::strcmp(leftOnly.c_str(), rightOnly.c_str()) < 0 ? -1 : 1;
  return pairResult;
}

bool AreCompositesEqual(const CompositeValue& left, const CompositeValue& right) {
  size_t leftCount = 0;
  bool equal = true;
  auto walk = Por::MakeItemProcessor<const Property>([&](const Property& property) {
    ++leftCount;
    const Unit* partner = FindUnit(right, property.GetName());
    equal = partner != nullptr && AreUnitsEqual(property.GetUnit(), *partner);
    return !equal;
  });
  left.ForEach(walk);
  if (!equal) return false;
  // {a, b} against {a, b, c} can pass the walk over the left, and then only the counts 2 and 3
  // tell them apart.
  size_t rightCount = 0;
  auto count = Por::MakeItemProcessor<const Property>([&](const Property&) { ++rightCount; });
  right.ForEach(count);
  // Names are unique, so equal counts with every left name found on the
  // right mean the same names.
  return leftCount == rightCount;
}

// ---- values -----------------------------------------------------------------

const Common::ErrorNode* NodeOf(const ValueRef& value) {
  return Complex<Common::Error>(value).GetNode();
}

int CompareSameType(const ValueRef& left, const ValueRef& right) {
  // Both sides are read as the type named by left.index, so the caller must have checked that the
  // indexes are equal.
  switch (left.index) {
    case Por::kBooleanIndex:
      return Sign(Scalar<bool>(left), Scalar<bool>(right));
    case Por::kByteIndex:
      return Sign(Scalar<unsigned char>(left), Scalar<unsigned char>(right));
    case Por::kSByteIndex:
      return Sign(Scalar<signed char>(left), Scalar<signed char>(right));
    case Por::kWordIndex:
      return Sign(Scalar<unsigned short>(left), Scalar<unsigned short>(right));
    case Por::kSWordIndex:
      return Sign(Scalar<short>(left), Scalar<short>(right));
    case Por::kDWordIndex:
      return Sign(Scalar<unsigned int>(left), Scalar<unsigned int>(right));
    case Por::kSDWordIndex:
      return Sign(Scalar<int>(left), Scalar<int>(right));
    case Por::kQWordIndex:
      return Sign(Scalar<unsigned long long>(left), Scalar<unsigned long long>(right));
    case Por::kSQWordIndex:
      return Sign(Scalar<long long>(left), Scalar<long long>(right));
    case Por::kDoubleIndex:
      return CompareDoubles(Scalar<double>(left), Scalar<double>(right));
    case Por::kBlobIndex:
      return CompareSequences(Complex<Por::Blob>(left), Complex<Por::Blob>(right));
    case Por::kGuidIndex:
      return CompareGuids(Complex<Por::Guid>(left), Complex<Por::Guid>(right));
    case Por::kStringIndex:
      return CompareSequences(Complex<Common::String>(left), Complex<Common::String>(right));
    case Por::kErrorIndex:
      return CompareErrorChains(NodeOf(left), NodeOf(right));
    case Por::kArrayIndex:
      return CompareArrays(left.As<ArrayValue>(), right.As<ArrayValue>());
    case Por::kCompositeIndex:
      return CompareComposites(left.As<CompositeValue>(), right.As<CompositeValue>());
    default:
      return 0;  // nil, and units that report no value
  }
}

// Arrays and composites test their parts with AreUnitsEqual instead of ordering them. The default
// case falls back on the order, where a tie means equality for the types left to it.
bool AreSameTypeValuesEqual(const ValueRef& left, const ValueRef& right) {
  switch (left.index) {
    case Por::kDoubleIndex:
      return Scalar<double>(left) == Scalar<double>(right);
    case Por::kBlobIndex:
      return Complex<Por::Blob>(left) == Complex<Por::Blob>(right);
    case Por::kGuidIndex:
      return Complex<Por::Guid>(left) == Complex<Por::Guid>(right);
    case Por::kStringIndex:
      return Complex<Common::String>(left) == Complex<Common::String>(right);
    case Por::kArrayIndex:
      return AreArraysEqual(left.As<ArrayValue>(), right.As<ArrayValue>());
    case Por::kCompositeIndex:
      return AreCompositesEqual(left.As<CompositeValue>(), right.As<CompositeValue>());
    default:
      return CompareSameType(left, right) == 0;  // nil, boolean, integers, errors
  }
}

}  // namespace

int CompareErrorChains(const Common::ErrorNode* left, const Common::ErrorNode* right) {
  // Codes along both chains first, then the parameters from the deepest
  // pair of nodes back to the first; iterative for long chains.
  std::vector<std::pair<const Common::ErrorNode*, const Common::ErrorNode*>> pairs;
  for (;;) {
    // The end of a chain counts as success, so chains of different length need no special case:
    // codes 5, 7 against 5 tie once, and then 7 is compared with the success code.
    const uint32_t leftCode = left == nullptr ? Common::kSuccessCode : left->code;
    const uint32_t rightCode = right == nullptr ? Common::kSuccessCode : right->code;
    if (leftCode != rightCode) return Sign(leftCode, rightCode);
    // The codes are equal here, so both sides are at success; going on would read next through a
    // null pointer.
    if (leftCode == Common::kSuccessCode) break;
    pairs.emplace_back(left, right);
    left = left->next;
    right = right->next;
  }
  // Walking backwards lets the deepest difference win: if the first and third pairs both differ,
  // the third decides.
  for (auto pair = pairs.rbegin(); pair != pairs.rend(); ++pair) {
    if (int order = CompareParameters(pair->first, pair->second); order != 0) return order;
  }
  return 0;
}

int CompareValues(const Unit& left, const Unit& right) {
  const ValueRef leftValue = ResolveValue(left);
  const ValueRef rightValue = ResolveValue(right);
  if (leftValue.index != rightValue.index) return Sign(leftValue.index, rightValue.index);
  return CompareSameType(leftValue, rightValue);
}

int CompareUnits(const Unit& left, const Unit& right) {
  // Besides saving the walk, this makes a unit holding a NaN tie with itself; CompareDoubles would
  // return 1.
  if (&left == &right) return 0;
  if (int order = CompareValues(left, right); order != 0) return order;
  return CompareTraits(left, right);
}

bool AreUnitsEqual(const Unit& left, const Unit& right) {
  if (&left == &right) return true;
  // Both directions are needed: {A} is included in {A, B}, but not the other way round.
  if (!AreTraitsIncluded(left, right) || !AreTraitsIncluded(right, left)) return false;
  const ValueRef leftValue = ResolveValue(left);
  const ValueRef rightValue = ResolveValue(right);
  return leftValue.index == rightValue.index && AreSameTypeValuesEqual(leftValue, rightValue);
}

}  // namespace PorHost
