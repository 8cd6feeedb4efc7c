#include "common/por/equality.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory_resource>
#include <type_traits>
#include <vector>

#include "common/guid.h"
#include "common/por/binary_value_operation.h"
#include "common/por/error_compare.h"
#include "common/por/internal/first_item.h"
#include "common/por/internal/in_memory_identity.h"
#include "common/por/property.h"
#include "common/por/trait.h"
#include "common/por/traits.h"
#include "common/por/tree_depth.h"
#include "common/por/unit.h"
#include "common/por/unit_walkers.h"
#include "common/por/value_tree.h"

namespace Por::Util {
namespace {

// AreUnitsEqual, AreValuesEqual and AreTraitsIncluded for units at `level`
// of the trees compared (tree_depth.h).
bool AreUnitsEqualAt(const View::Unit& left, const View::Unit& right, size_t level);
bool AreValuesEqualAt(const View::Unit& left, const View::Unit& right, size_t level);
bool AreTraitsIncludedAt(const View::Unit& source, const View::Unit& target, size_t level);

class ArrayEqualityChecker final : public ArrayElementsWalker {
 public:
  explicit ArrayEqualityChecker(size_t level) : level_(level) {}

  bool OnPair(const View::Unit& left, const View::Unit& right) override {
    result = AreUnitsEqualAt(left, right, level_);
    return !result;
  }
  bool OnLeftOverflow(const View::Unit&) override { return Unequal(); }
  bool OnRightOverflow(const View::Unit&) override { return Unequal(); }

  bool result = true;

 private:
  bool Unequal() {
    result = false;
    return true;
  }
  size_t level_;  // of the elements
};

class CompositeEqualityChecker final : public CompositePropertyWalker {
 public:
  explicit CompositeEqualityChecker(size_t level) : level_(level) {}

  bool OnPair(const View::Property& left, const View::Property& right) override {
    result = AreUnitsEqualAt(left.GetUnit(), right.GetUnit(), level_);
    return !result;
  }
  bool OnLeftOnly(const View::Property&) override { return Unequal(); }
  bool OnRightOnly(const View::Property&) override { return Unequal(); }

  bool result = true;

 private:
  bool Unequal() {
    result = false;
    return true;
  }
  size_t level_;  // of the property units
};

// The equality operation of the double dispatch: only the 17 cells of equal
// types compare; all others are false.
struct ValueComparator {
  size_t level = 0;  // of the values' elements and property units
  bool result = false;

  template <class L, class R>
  void operator()(const L& left, const R& right) {
    if constexpr (std::is_same_v<L, R>) {
      result = Equal(left, right);
    } else {
      result = false;
    }
  }

  static bool Equal(const View::NilValue&, const View::NilValue&) { return true; }
  // Integers and booleans: the same value of the same width. Double: IEEE
  // equality, so NaN != NaN and +0 == -0.
  template <class T>
  static bool Equal(const View::ScalarValue<T>& left, const View::ScalarValue<T>& right) {
    return left.Get() == right.Get();
  }
  // Blob and string: same length, same units. Equal units are equal bytes,
  // so one memcmp does it (the string's own == compares unit by unit).
  template <class T>
  static bool Equal(const View::ComplexValue<T>& left, const View::ComplexValue<T>& right) {
    const T& l = left.Get();
    const T& r = right.Get();
    return l.size() == r.size() && Detail::SameBytes(l, r);
  }
  static bool Equal(const View::ComplexValue<Guid>& left, const View::ComplexValue<Guid>& right) {
    static_assert(sizeof(Guid) == 16, "a GUID is 16 bytes without padding");
    return std::memcmp(&left.Get(), &right.Get(), sizeof(Guid)) == 0;
  }
  static bool Equal(const View::ComplexValue<Common::Error>& left,
                    const View::ComplexValue<Common::Error>& right) {
    return CompareErrors(left.Get(), right.Get()) == 0;
  }
  bool Equal(const View::ArrayValue& left, const View::ArrayValue& right) const {
    ArrayEqualityChecker checker(level);
    WalkArrayElements(left, right, checker);
    return checker.result;
  }
  bool Equal(const View::CompositeValue& left, const View::CompositeValue& right) const {
    CompositeEqualityChecker checker(level);
    WalkCompositeProperties(left, right, checker);
    return checker.result;
  }
};

inline bool HasAnyTraits(const View::Unit& left, const View::Unit& right);
bool AreTraitSetsEqualAt(const View::Unit& left, const View::Unit& right, size_t level);

// AreUnitsEqual (or, without `withTraits` at the top, AreValuesEqual) of two
// deep subtrees, without recursion over arrays and composites. Every pair
// must be equal, so the walk stops at the first that is not; it goes in the
// recursive walk's order.
class DeepEqualizer {
 public:
  explicit DeepEqualizer(size_t level) : level_(level) {}

  bool Equal(const View::Unit& left, const View::Unit& right, bool withTraits) {
    const Detail::DeepWalkGuard guard;
    if (!Open(left, right, withTraits)) return false;
    while (!open_.empty()) {
      OpenPair& top = open_.back();
      if (top.next < pairs_.size()) {
        const Detail::UnitPair pair = pairs_[top.next++];
        if (!Open(*pair.left, *pair.right, true)) return false;
        continue;
      }
      pairs_.resize(top.first);
      open_.pop_back();
    }
    return true;
  }

 private:
  struct OpenPair {
    size_t first;  // its pairs: pairs_[first, ...), the innermost last
    size_t next;
  };

  // Checks the traits, then the values of two units, leaving the pairs of
  // their elements or properties to the loop. False: unequal.
  bool Open(const View::Unit& left, const View::Unit& right, bool withTraits) {
    if (&left == &right) return true;
    if (withTraits && HasAnyTraits(left, right) && !AreTraitSetsEqualAt(left, right, level_))
      return false;
    const size_t first = pairs_.size();
    bool equal = false;
    auto values = [&](const auto& l, const auto& r) { equal = Values(l, r); };
    BinaryValueOperation::Apply(left, right, values);
    if (!equal) return false;
    if (pairs_.size() > first) open_.push_back(OpenPair{first, first});
    return true;
  }

  template <class L, class R>
  bool Values(const L& left, const R& right) {
    if constexpr (!std::is_same_v<L, R>) {
      return false;
    } else if constexpr (std::is_same_v<L, View::ArrayValue>) {
      if (left.GetSize() != right.GetSize()) return false;
      Detail::GatherElementPairs(left, right, pairs_);
      return true;
    } else if constexpr (std::is_same_v<L, View::CompositeValue>) {
      const Detail::ExtraProperties extra =
          Detail::GatherPropertyPairs(left, right, pairs_, scratch_);
      return extra.leftOnly == nullptr && extra.rightOnly == nullptr;
    } else {
      return ValueComparator::Equal(left, right);
    }
  }

  size_t level_;
  std::byte buffer_[512];
  std::pmr::monotonic_buffer_resource arena_{buffer_, sizeof buffer_};
  Detail::UnitPairs pairs_{&arena_};
  std::pmr::vector<OpenPair> open_{&arena_};
  std::pmr::vector<const View::Property*> scratch_{&arena_};
};

inline bool HasAnyTraits(const View::Unit& left, const View::Unit& right) {
  return Detail::HasTraits(left.GetTraits()) || Detail::HasTraits(right.GetTraits());
}

[[gnu::noinline]] bool EqualDeep(const View::Unit& left, const View::Unit& right, size_t level,
                                 bool withTraits) {
  return DeepEqualizer(level).Equal(left, right, withTraits);
}

inline bool AreValuesEqualHere(const View::Unit& left, const View::Unit& right, size_t level) {
  ValueComparator comparator;
  comparator.level = level + 1;
  BinaryValueOperation::Apply(left, right, comparator);
  return comparator.result;
}

bool AreValuesEqualAt(const View::Unit& left, const View::Unit& right, size_t level) {
  if (level >= Detail::kRecursiveLevels) return EqualDeep(left, right, level, false);
  return AreValuesEqualHere(left, right, level);
}

// The traits of one set, in name order: the first 16 on the stack, more in
// a vector.
class TraitList {
 public:
  explicit TraitList(const View::Traits& traits) {
    bool sorted = true;
    auto collect = MakeItemProcessor<const View::Trait>([&](const View::Trait& trait) {
      if (size_ > 0 &&
          std::strcmp(At(size_ - 1).GetName().GetText(), trait.GetName().GetText()) > 0)
        sorted = false;
      if (size_ < kInline) {
        inline_[size_] = &trait;
      } else {
        if (size_ == kInline) more_.assign(inline_, inline_ + kInline);
        more_.push_back(&trait);
      }
      ++size_;
      return false;
    });
    traits.ForEach(collect);
    // Sets iterate in name order already; sorting keeps the grouping below
    // right for one that does not.
    if (!sorted) {
      const View::Trait** first = size_ <= kInline ? inline_ : more_.data();
      std::stable_sort(first, first + size_, [](const View::Trait* a, const View::Trait* b) {
        return std::strcmp(a->GetName().GetText(), b->GetName().GetText()) < 0;
      });
    }
  }
  TraitList(const TraitList&) = delete;
  TraitList& operator=(const TraitList&) = delete;

  size_t Size() const { return size_; }
  const View::Trait& At(size_t i) const { return size_ <= kInline ? *inline_[i] : *more_[i]; }
  const char* NameAt(size_t i) const { return At(i).GetName().GetText(); }

 private:
  static constexpr size_t kInline = 16;
  const View::Trait* inline_[kInline];
  std::vector<const View::Trait*> more_;
  size_t size_ = 0;
};

// Both inclusions of the traits of two units at `level`: every trait of
// each side has an equal trait of the same name on the other. Equality is
// symmetric, so each pair of same-named traits is compared once at most;
// testing the two inclusions one after the other would compare every pair
// twice, and, through traits nested in traits, twice again on every level
// below, which for a chain of nested traits doubles the work per level.
[[gnu::noinline]] bool AreTraitSetsEqualAt(const View::Unit& left, const View::Unit& right,
                                           size_t level) {
  const TraitList lefts(left.GetTraits());
  const TraitList rights(right.GetTraits());
  // Which traits have found a partner; sets of more than 64 traits of one
  // name compare the rest without the shortcut below.
  uint64_t leftMatched = 0;
  uint64_t rightMatched = 0;
  size_t i = 0;
  size_t j = 0;
  while (i < lefts.Size() || j < rights.Size()) {
    // A name that only one side has leaves its traits without a partner.
    if (i == lefts.Size() || j == rights.Size()) return false;
    const char* name = lefts.NameAt(i);
    if (std::strcmp(name, rights.NameAt(j)) != 0) return false;
    size_t leftEnd = i + 1;
    while (leftEnd < lefts.Size() && std::strcmp(lefts.NameAt(leftEnd), name) == 0) ++leftEnd;
    size_t rightEnd = j + 1;
    while (rightEnd < rights.Size() && std::strcmp(rights.NameAt(rightEnd), name) == 0) ++rightEnd;
    leftMatched = 0;
    rightMatched = 0;
    auto bit = [](size_t offset) { return offset < 64 ? uint64_t{1} << offset : 0; };
    for (size_t a = i; a < leftEnd; ++a) {
      bool found = false;
      for (size_t b = j; b < rightEnd; ++b) {
        const uint64_t leftBit = bit(a - i);
        const uint64_t rightBit = bit(b - j);
        // A pair whose both traits have partners already decides nothing.
        if (leftBit != 0 && rightBit != 0 && (leftMatched & leftBit) != 0 &&
            (rightMatched & rightBit) != 0) {
          found = true;
          continue;
        }
        if (AreUnitsEqualAt(lefts.At(a).GetUnit(), rights.At(b).GetUnit(), level + 1)) {
          found = true;
          leftMatched |= leftBit;
          rightMatched |= rightBit;
        }
      }
      if (!found) return false;
    }
    for (size_t b = j; b < rightEnd; ++b) {
      const uint64_t rightBit = bit(b - j);
      if (rightBit == 0) {
        // Beyond the 64 tracked: look for a partner the plain way.
        bool found = false;
        for (size_t a = i; a < leftEnd && !found; ++a) {
          found = AreUnitsEqualAt(lefts.At(a).GetUnit(), rights.At(b).GetUnit(), level + 1);
        }
        if (!found) return false;
      } else if ((rightMatched & rightBit) == 0) {
        return false;
      }
    }
    i = leftEnd;
    j = rightEnd;
  }
  return true;
}

bool AreTraitsIncludedAt(const View::Unit& source, const View::Unit& target, size_t level) {
  const View::Traits& targetTraits = target.GetTraits();
  bool included = true;
  auto sourceProcessor = MakeItemProcessor<const View::Trait>([&](const View::Trait& trait) {
    bool found = false;
    auto targetProcessor = MakeItemProcessor<const View::Trait>([&](const View::Trait& candidate) {
      found = AreUnitsEqualAt(trait.GetUnit(), candidate.GetUnit(), level);
      return found;
    });
    targetTraits.ForEachNamed(trait.GetName(), targetProcessor);
    included = found;
    return !included;
  });
  source.GetTraits().ForEach(sourceProcessor);
  return included;
}

// AreUnitsEqual of two units of our in-memory implementation (the fast
// path, internal/in_memory_identity.h): the holders are read directly, traits first,
// then values, with the results of the walks above; children go back
// through AreUnitsEqualAt, which takes this path again for those that are
// ours.
class InMemoryEquality {
 public:
  template <class H>
  static bool Units(const View::Unit& left, const View::Unit& right, size_t level) {
    const Object<H>& l = Por::Detail::AsObject<H>(left);
    const Object<H>& r = Por::Detail::AsObject<H>(right);
    if ((!l.TraitSet().IsEmpty() || !r.TraitSet().IsEmpty()) &&
        !AreTraitSetsEqualAt(left, right, level)) {
      return false;
    }
    return Values(l.Value(), r.Value(), level + 1);
  }

 private:
  // `level` is that of the elements and property units.
  static bool Values(const NilValueHolder&, const NilValueHolder&, size_t) { return true; }
  template <class T>
  static bool Values(const ScalarValueHolder<T>& left, const ScalarValueHolder<T>& right, size_t) {
    return left.ScalarValueHolder<T>::Get() == right.ScalarValueHolder<T>::Get();
  }
  template <class T>
  static bool Values(const ComplexValueHolder<T>& left, const ComplexValueHolder<T>& right,
                     size_t) {
    if constexpr (std::is_same_v<T, Blob> || std::is_same_v<T, Common::String>) {
      const T& l = left.ComplexValueHolder<T>::Get();
      const T& r = right.ComplexValueHolder<T>::Get();
      return l.size() == r.size() && Detail::SameBytes(l, r);
    } else {
      return ValueComparator::Equal(static_cast<const View::ComplexValue<T>&>(left),
                                    static_cast<const View::ComplexValue<T>&>(right));
    }
  }
  static bool Values(const ArrayValueHolder& left, const ArrayValueHolder& right, size_t level) {
    const std::vector<UnitPtr>& l = left.Elements();
    const std::vector<UnitPtr>& r = right.Elements();
    if (l.size() != r.size()) return false;
    for (size_t i = 0; i < l.size(); ++i) {
      Por::Detail::PrefetchElements(l, i);
      Por::Detail::PrefetchElements(r, i);
      if (!AreUnitsEqualAt(*l[i], *r[i], level)) return false;
    }
    return true;
  }
  // Names are unique and in the same order on both sides, so the two
  // composites have the same names exactly when they have as many
  // properties and the names agree pair by pair.
  static bool Values(const CompositeValueHolder& left, const CompositeValueHolder& right,
                     size_t level) {
    const std::vector<PropertyPtr>& l = left.Properties();
    const std::vector<PropertyPtr>& r = right.Properties();
    if (l.size() != r.size()) return false;
    for (size_t i = 0; i < l.size(); ++i) {
      Por::Detail::PrefetchProperties(l, i);
      Por::Detail::PrefetchProperties(r, i);
      const Por::Detail::PropertyParts a = Por::Detail::PartsOf(*l[i]);
      const Por::Detail::PropertyParts b = Por::Detail::PartsOf(*r[i]);
      // Names made from the same literal share their text.
      const char* leftName = a.name->GetText();
      const char* rightName = b.name->GetText();
      if (leftName != rightName && std::strcmp(leftName, rightName) != 0) return false;
      if (!AreUnitsEqualAt(*a.unit, *b.unit, level)) return false;
    }
    return true;
  }
};

bool AreUnitsEqualAt(const View::Unit& left, const View::Unit& right, size_t level) {
  if (&left == &right) return true;
  if (level >= Detail::kRecursiveLevels) return EqualDeep(left, right, level, true);
  const ValueTypeIndex leftIndex = Por::Detail::InMemoryIndex(left);
  const ValueTypeIndex rightIndex = Por::Detail::InMemoryIndex(right);
  if (leftIndex != Por::Detail::kForeignUnit && rightIndex != Por::Detail::kForeignUnit) {
    // Units of different types are never equal, whatever their traits.
    if (leftIndex != rightIndex) return false;
    return Por::Detail::WithHolderType(leftIndex, [&](auto type) {
      return InMemoryEquality::Units<typename decltype(type)::type>(left, right, level);
    });
  }
  // Most units carry no trait, and then both inclusions hold: two probes (a
  // ForEach that stops at once) replace the two inclusion walks, which would
  // fetch each trait set twice. The functions are pure, so skipping them
  // changes no result.
  if (HasAnyTraits(left, right) && !AreTraitSetsEqualAt(left, right, level)) return false;
  return AreValuesEqualHere(left, right, level);
}

}  // namespace

namespace Detail {

bool HasTraits(const View::Traits& traits) {
  FirstItem<const View::Trait> first;
  traits.ForEach(first);
  return first.found != nullptr;
}

}  // namespace Detail

bool AreValuesEqual(const View::Unit& left, const View::Unit& right) {
  return AreValuesEqualAt(left, right, Detail::CurrentLevel());
}

bool AreTraitsIncluded(const View::Unit& source, const View::Unit& target) {
  return AreTraitsIncludedAt(source, target, Detail::CurrentLevel() + 1);
}

bool AreUnitsEqual(const View::Unit& left, const View::Unit& right) {
  return AreUnitsEqualAt(left, right, Detail::CurrentLevel());
}

}  // namespace Por::Util
