#include "common/por/compare.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory_resource>
#include <type_traits>
#include <vector>

#include "common/guid.h"
#include "common/por/binary_value_operation.h"
#include "common/por/equality.h"
#include "common/por/error_compare.h"
#include "common/por/internal/in_memory_identity.h"
#include "common/por/property.h"
#include "common/por/trait.h"
#include "common/por/tree_depth.h"
#include "common/por/unit_walkers.h"
#include "common/por/value_tree.h"
#include "common/por/value_type_index.h"

namespace Por::Util {
namespace {

template <class T>
int CompareOrdered(const T& left, const T& right) {
  if (left < right) return -1;
  if (right < left) return 1;
  return 0;
}

int Sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

// CompareUnits and CompareValues for units at `level` of the trees compared
// (tree_depth.h).
int CompareUnitsAt(const View::Unit& left, const View::Unit& right, size_t level);
int CompareValuesAt(const View::Unit& left, const View::Unit& right, size_t level);

// Lexicographic order of two blobs (unsigned bytes) or strings (unsigned
// 16-bit code units), a prefix first, in one scan. Equal sequences are the
// common case when trees are compared, so they are recognised first by size
// and memcmp, which equality of bytes is; CompareOrdered would scan them
// twice (left < right, then right < left).
template <class Sequence>
int CompareSequences(const Sequence& left, const Sequence& right) {
  if (left.size() == right.size() && Detail::SameBytes(left, right)) return 0;
  if constexpr (std::is_same_v<Sequence, Blob>) {
    // memcmp orders bytes as unsigned char, which is the blob order. An
    // empty blob's data() may be null, which memcmp must not be given.
    const size_t common = left.size() < right.size() ? left.size() : right.size();
    if (common != 0) {
      if (const int order = std::memcmp(left.data(), right.data(), common); order != 0)
        return Sign(order);
    }
    return CompareOrdered(left.size(), right.size());
  } else {
    // char16_t is unsigned, so the string's compare orders code units as
    // unsigned 16-bit values.
    return Sign(left.compare(right));
  }
}

// Pairs of elements decide in order; a longer side is greater. Arrays of
// different sizes never get here (the count decides first).
class ArrayComparisonWalker final : public ArrayElementsWalker {
 public:
  ArrayComparisonWalker(int& result, size_t level) : result_(result), level_(level) {}

  bool OnPair(const View::Unit& left, const View::Unit& right) override {
    result_ = CompareUnitsAt(left, right, level_);
    return result_ != 0;
  }
  bool OnLeftOverflow(const View::Unit&) override {
    result_ = 1;
    return true;
  }
  bool OnRightOverflow(const View::Unit&) override {
    result_ = -1;
    return true;
  }

 private:
  int& result_;
  size_t level_;  // of the elements
};

// Extra properties decide before same-named pairs: the first left-only name
// against the first right-only name.
class CompositeComparisonWalker final : public CompositePropertyWalker {
 public:
  explicit CompositeComparisonWalker(size_t level) : level_(level) {}

  bool OnPair(const View::Property& left, const View::Property& right) override {
    if (leftOnly_ != nullptr || rightOnly_ != nullptr) return false;
    if (result_ == 0) result_ = CompareUnitsAt(left.GetUnit(), right.GetUnit(), level_);
    return false;
  }
  bool OnLeftOnly(const View::Property& left) override {
    if (leftOnly_ == nullptr) leftOnly_ = left.GetName().GetText();
    return rightOnly_ != nullptr;
  }
  bool OnRightOnly(const View::Property& right) override {
    if (rightOnly_ == nullptr) rightOnly_ = right.GetName().GetText();
    return leftOnly_ != nullptr;
  }

  int Result() const {
    // An extra name is recorded by presence, not by being non-empty, so that
    // a composite with an extra property named "" still orders after one
    // without it (and never equal to it, which would contradict equality).
    if (leftOnly_ != nullptr && rightOnly_ == nullptr) return 1;
    if (rightOnly_ != nullptr && leftOnly_ == nullptr) return -1;
    if (leftOnly_ != nullptr) return Sign(std::strcmp(leftOnly_, rightOnly_));
    return result_;
  }

 private:
  size_t level_;  // of the property units
  int result_ = 0;
  // Borrowed from the composites' properties, alive during the walk.
  const char* leftOnly_ = nullptr;
  const char* rightOnly_ = nullptr;
};

// The smallest unmatched trait of the first unmatched name of each side
// becomes that side's candidate; the side with a candidate is greater.
class TraitsComparisonWalker final : public UnitTraitsWalker {
 public:
  explicit TraitsComparisonWalker(size_t level) : level_(level) {}

  bool OnPair(const View::Trait& left, const View::Trait& right) override {
    if (leftCandidate_ != nullptr || rightCandidate_ != nullptr) return false;
    result_ = CompareUnitsAt(left.GetUnit(), right.GetUnit(), level_);
    return result_ != 0;
  }
  bool OnLeftOnly(const View::Trait& left) override {
    Offer(left, leftCandidate_, leftClosed_);
    return leftClosed_ && rightClosed_;
  }
  bool OnRightOnly(const View::Trait& right) override {
    Offer(right, rightCandidate_, rightClosed_);
    return leftClosed_ && rightClosed_;
  }

  int Result() const {
    if (leftCandidate_ != nullptr && rightCandidate_ == nullptr) return 1;
    if (rightCandidate_ != nullptr && leftCandidate_ == nullptr) return -1;
    if (leftCandidate_ != nullptr) {
      int names =
          std::strcmp(leftCandidate_->GetName().GetText(), rightCandidate_->GetName().GetText());
      if (names != 0) return Sign(names);
      return CompareUnitsAt(leftCandidate_->GetUnit(), rightCandidate_->GetUnit(), level_);
    }
    return result_;
  }

 private:
  void Offer(const View::Trait& trait, const View::Trait*& candidate, bool& closed) const {
    if (closed) return;
    if (candidate == nullptr) {
      candidate = &trait;
      return;
    }
    if (std::strcmp(trait.GetName().GetText(), candidate->GetName().GetText()) != 0) {
      closed = true;
      return;
    }
    if (CompareUnitsAt(trait.GetUnit(), candidate->GetUnit(), level_) == -1) candidate = &trait;
  }

  size_t level_;  // of the trait units
  int result_ = 0;
  bool leftClosed_ = false;
  bool rightClosed_ = false;
  const View::Trait* leftCandidate_ = nullptr;
  const View::Trait* rightCandidate_ = nullptr;
};

// The ordering operation of the double dispatch: all 289 cells exist.
struct PerformValueCompare {
  size_t level = 0;  // of the values' elements and property units
  int result = 0;

  template <class L, class R>
  void operator()(const L& left, const R& right) {
    if constexpr (std::is_same_v<L, R>) {
      result = Compare(left, right);
    } else {
      // Different types order by type index; the values are not looked at.
      result = Detail::InterfaceIndex<L> < Detail::InterfaceIndex<R> ? -1 : 1;
    }
  }

  static int Compare(const View::NilValue&, const View::NilValue&) { return 0; }
  // Booleans (false first) and integers at their own width and signedness.
  template <class T>
  static int Compare(const View::ScalarValue<T>& left, const View::ScalarValue<T>& right) {
    return CompareOrdered(left.Get(), right.Get());
  }
  static int Compare(const View::ScalarValue<double>& left,
                     const View::ScalarValue<double>& right) {
    const double l = left.Get();
    const double r = right.Get();
    if (l < r) return -1;
    if (l == r) return 0;
    return 1;  // greater, or a NaN on either side
  }
  // Blob (unsigned bytes) and string (unsigned 16-bit code units):
  // lexicographic, a prefix first.
  template <class T>
  static int Compare(const View::ComplexValue<T>& left, const View::ComplexValue<T>& right) {
    return CompareSequences(left.Get(), right.Get());
  }
  static int Compare(const View::ComplexValue<Guid>& left, const View::ComplexValue<Guid>& right) {
    // Read the fields from the 16-byte layout: a 32-bit field, two 16-bit
    // fields (native little-endian), then eight bytes in stored order.
    static_assert(sizeof(Guid) == 16, "a GUID is 16 bytes without padding");
    const auto* l = reinterpret_cast<const unsigned char*>(&left.Get());
    const auto* r = reinterpret_cast<const unsigned char*>(&right.Get());
    uint32_t l1 = 0, r1 = 0;
    std::memcpy(&l1, l, 4);
    std::memcpy(&r1, r, 4);
    if (int c = CompareOrdered(l1, r1); c != 0) return c;
    for (size_t offset : {size_t{4}, size_t{6}}) {
      uint16_t lf = 0, rf = 0;
      std::memcpy(&lf, l + offset, 2);
      std::memcpy(&rf, r + offset, 2);
      if (int c = CompareOrdered(lf, rf); c != 0) return c;
    }
    return Sign(std::memcmp(l + 8, r + 8, 8));
  }
  static int Compare(const View::ComplexValue<Common::Error>& left,
                     const View::ComplexValue<Common::Error>& right) {
    return CompareErrors(left.Get(), right.Get());
  }
  int Compare(const View::ArrayValue& left, const View::ArrayValue& right) const {
    if (int count = CompareOrdered(left.GetSize(), right.GetSize()); count != 0) return count;
    int result = 0;
    ArrayComparisonWalker walker(result, level);
    WalkArrayElements(left, right, walker);
    return result;
  }
  int Compare(const View::CompositeValue& left, const View::CompositeValue& right) const {
    CompositeComparisonWalker walker(level);
    WalkCompositeProperties(left, right, walker);
    return walker.Result();
  }
};

// The order of the traits of two units with equal values at `level`, when
// one of them has traits.
[[gnu::noinline]] int WalkTraitsAt(const View::Unit& left, const View::Unit& right, size_t level) {
  // The trait units are one level below; the walk's own equality tests
  // continue from there.
  const Detail::LevelScope scope(level + 1);
  TraitsComparisonWalker walker(level + 1);
  WalkUnitTraits(left, right, walker);
  return walker.Result();
}

// The order of the traits of two units with equal values at `level`.
inline int CompareTraitsAt(const View::Unit& left, const View::Unit& right, size_t level) {
  // Most units carry no trait, and then the traits order them equal: two
  // probes (a ForEach that stops at once) cost less than setting up the
  // trait walk with its walker.
  if (!Detail::HasTraits(left.GetTraits()) && !Detail::HasTraits(right.GetTraits())) return 0;
  return WalkTraitsAt(left, right, level);
}

// CompareUnits (or, without `withTraits` at the top, CompareValues) of two
// deep subtrees, without recursion over arrays and composites. The first
// non-zero order met decides the whole comparison, so the walk goes in the
// recursive walk's order and stops there: a pair of arrays or composites is
// decided by its counts or extra property names first, then by its element
// or property pairs in order, and then, when all are equal, by its traits.
class DeepComparer {
 public:
  explicit DeepComparer(size_t level) : level_(level) {}

  int Compare(const View::Unit& left, const View::Unit& right, bool withTraits) {
    const Detail::DeepWalkGuard guard;
    if (const int order = Open(left, right, withTraits); order != 0) return order;
    while (!open_.empty()) {
      OpenPair& top = open_.back();
      if (top.next < pairs_.size()) {
        const Detail::UnitPair pair = pairs_[top.next++];
        if (const int order = Open(*pair.left, *pair.right, true); order != 0) return order;
        continue;
      }
      const OpenPair done = top;
      open_.pop_back();
      pairs_.resize(done.first);
      if (done.withTraits) {
        if (const int order = CompareTraitsAt(*done.left, *done.right, level_); order != 0)
          return order;
      }
    }
    return 0;
  }

 private:
  struct OpenPair {
    const View::Unit* left;
    const View::Unit* right;
    size_t first;  // its pairs: pairs_[first, ...), the innermost last
    size_t next;
    bool withTraits;
  };

  // Compares the values of two units, and their traits unless the pairs of
  // their elements or properties are left to the loop. Non-zero: decided.
  int Open(const View::Unit& left, const View::Unit& right, bool withTraits) {
    if (&left == &right) return 0;
    const size_t first = pairs_.size();
    int order = 0;
    auto values = [&](const auto& l, const auto& r) { order = Values(l, r); };
    BinaryValueOperation::Apply(left, right, values);
    if (order != 0) return order;
    if (pairs_.size() > first) {
      open_.push_back(OpenPair{&left, &right, first, first, withTraits});
      return 0;
    }
    return withTraits ? CompareTraitsAt(left, right, level_) : 0;
  }

  template <class L, class R>
  int Values(const L& left, const R& right) {
    if constexpr (!std::is_same_v<L, R>) {
      return Detail::InterfaceIndex<L> < Detail::InterfaceIndex<R> ? -1 : 1;
    } else if constexpr (std::is_same_v<L, View::ArrayValue>) {
      if (int count = CompareOrdered(left.GetSize(), right.GetSize()); count != 0) return count;
      Detail::GatherElementPairs(left, right, pairs_);
      return 0;
    } else if constexpr (std::is_same_v<L, View::CompositeValue>) {
      const Detail::ExtraProperties extra =
          Detail::GatherPropertyPairs(left, right, pairs_, scratch_);
      // Extra names decide before the pairs (and end the comparison).
      if (extra.leftOnly == nullptr && extra.rightOnly == nullptr) return 0;
      if (extra.rightOnly == nullptr) return 1;
      if (extra.leftOnly == nullptr) return -1;
      return Sign(std::strcmp(extra.leftOnly, extra.rightOnly));
    } else {
      return PerformValueCompare::Compare(left, right);
    }
  }

  size_t level_;
  std::byte buffer_[512];
  std::pmr::monotonic_buffer_resource arena_{buffer_, sizeof buffer_};
  Detail::UnitPairs pairs_{&arena_};
  std::pmr::vector<OpenPair> open_{&arena_};
  std::pmr::vector<const View::Property*> scratch_{&arena_};
};

// CompareUnits of two units of our in-memory implementation (the fast path,
// internal/in_memory_identity.h): the holders are read directly, in the order and
// with the results of the walks above; children go back through
// CompareUnitsAt, which takes this path again for those that are ours.
class InMemoryComparison {
 public:
  template <class H>
  static int Units(const View::Unit& left, const View::Unit& right, size_t level) {
    const Object<H>& l = Por::Detail::AsObject<H>(left);
    const Object<H>& r = Por::Detail::AsObject<H>(right);
    if (const int order = Values(l.Value(), r.Value(), level + 1); order != 0) return order;
    if (l.TraitSet().IsEmpty() && r.TraitSet().IsEmpty()) return 0;
    return WalkTraitsAt(left, right, level);
  }

 private:
  // `level` is that of the elements and property units.
  static int Values(const NilValueHolder&, const NilValueHolder&, size_t) { return 0; }
  template <class T>
  static int Values(const ScalarValueHolder<T>& left, const ScalarValueHolder<T>& right, size_t) {
    return CompareOrdered(left.ScalarValueHolder<T>::Get(), right.ScalarValueHolder<T>::Get());
  }
  static int Values(const ScalarValueHolder<double>& left, const ScalarValueHolder<double>& right,
                    size_t) {
    const double l = left.ScalarValueHolder<double>::Get();
    const double r = right.ScalarValueHolder<double>::Get();
    if (l < r) return -1;
    if (l == r) return 0;
    return 1;  // greater, or a NaN on either side
  }
  template <class T>
  static int Values(const ComplexValueHolder<T>& left, const ComplexValueHolder<T>& right, size_t) {
    if constexpr (std::is_same_v<T, Blob> || std::is_same_v<T, Common::String>) {
      return CompareSequences(left.ComplexValueHolder<T>::Get(),
                              right.ComplexValueHolder<T>::Get());
    } else {
      return PerformValueCompare::Compare(static_cast<const View::ComplexValue<T>&>(left),
                                          static_cast<const View::ComplexValue<T>&>(right));
    }
  }
  static int Values(const ArrayValueHolder& left, const ArrayValueHolder& right, size_t level) {
    const std::vector<UnitPtr>& l = left.Elements();
    const std::vector<UnitPtr>& r = right.Elements();
    if (int count = CompareOrdered(l.size(), r.size()); count != 0) return count;
    for (size_t i = 0; i < l.size(); ++i) {
      Por::Detail::PrefetchElements(l, i);
      Por::Detail::PrefetchElements(r, i);
      if (const int order = CompareUnitsAt(*l[i], *r[i], level); order != 0) return order;
    }
    return 0;
  }
  // The properties of both sides in one merge of the two name orders. The
  // result is that of CompositeComparisonWalker: it depends only on the
  // first left-only name, the first right-only name and, when there is
  // neither, the first pair that differs; so pairs are compared only until
  // one differs or an extra name turns up, and the merge ends once both
  // extra names are known.
  static int Values(const CompositeValueHolder& left, const CompositeValueHolder& right,
                    size_t level) {
    const std::vector<PropertyPtr>& l = left.Properties();
    const std::vector<PropertyPtr>& r = right.Properties();
    const char* leftOnly = nullptr;
    const char* rightOnly = nullptr;
    int result = 0;
    size_t i = 0;
    size_t j = 0;
    while (i < l.size() && j < r.size() && (leftOnly == nullptr || rightOnly == nullptr)) {
      Por::Detail::PrefetchProperties(l, i);
      Por::Detail::PrefetchProperties(r, j);
      const Por::Detail::PropertyParts a = Por::Detail::PartsOf(*l[i]);
      const Por::Detail::PropertyParts b = Por::Detail::PartsOf(*r[j]);
      // Names made from the same literal share their text.
      const char* leftName = a.name->GetText();
      const char* rightName = b.name->GetText();
      const int byName = leftName == rightName ? 0 : std::strcmp(leftName, rightName);
      if (byName == 0) {
        if (result == 0 && leftOnly == nullptr && rightOnly == nullptr) {
          result = CompareUnitsAt(*a.unit, *b.unit, level);
        }
        ++i;
        ++j;
      } else if (byName < 0) {
        if (leftOnly == nullptr) leftOnly = a.name->GetText();
        ++i;
      } else {
        if (rightOnly == nullptr) rightOnly = b.name->GetText();
        ++j;
      }
    }
    if (leftOnly == nullptr && i < l.size()) leftOnly = Por::Detail::PartsOf(*l[i]).name->GetText();
    if (rightOnly == nullptr && j < r.size())
      rightOnly = Por::Detail::PartsOf(*r[j]).name->GetText();
    if (leftOnly != nullptr && rightOnly == nullptr) return 1;
    if (rightOnly != nullptr && leftOnly == nullptr) return -1;
    if (leftOnly != nullptr) return Sign(std::strcmp(leftOnly, rightOnly));
    return result;
  }
};

[[gnu::noinline]] int CompareDeep(const View::Unit& left, const View::Unit& right, size_t level,
                                  bool withTraits) {
  return DeepComparer(level).Compare(left, right, withTraits);
}

inline int CompareValuesHere(const View::Unit& left, const View::Unit& right, size_t level) {
  PerformValueCompare operation;
  operation.level = level + 1;
  BinaryValueOperation::Apply(left, right, operation);
  return operation.result;
}

int CompareValuesAt(const View::Unit& left, const View::Unit& right, size_t level) {
  if (level >= Detail::kRecursiveLevels) return CompareDeep(left, right, level, false);
  return CompareValuesHere(left, right, level);
}

int CompareUnitsAt(const View::Unit& left, const View::Unit& right, size_t level) {
  if (&left == &right) return 0;
  if (level >= Detail::kRecursiveLevels) return CompareDeep(left, right, level, true);
  const ValueTypeIndex leftIndex = Por::Detail::InMemoryIndex(left);
  const ValueTypeIndex rightIndex = Por::Detail::InMemoryIndex(right);
  if (leftIndex != Por::Detail::kForeignUnit && rightIndex != Por::Detail::kForeignUnit) {
    // Different types order by type index; the values are not looked at.
    if (leftIndex != rightIndex) return leftIndex < rightIndex ? -1 : 1;
    return Por::Detail::WithHolderType(leftIndex, [&](auto type) {
      return InMemoryComparison::Units<typename decltype(type)::type>(left, right, level);
    });
  }
  if (int values = CompareValuesHere(left, right, level); values != 0) return values;
  return CompareTraitsAt(left, right, level);
}

}  // namespace

int CompareValues(const View::Unit& left, const View::Unit& right) {
  return CompareValuesAt(left, right, Detail::CurrentLevel());
}

int CompareUnits(const View::Unit& left, const View::Unit& right) {
  return CompareUnitsAt(left, right, Detail::CurrentLevel());
}

bool IsUnitLess(const View::Unit& left, const View::Unit& right) {
  return CompareUnits(left, right) == -1;
}

}  // namespace Por::Util
