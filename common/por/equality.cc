#include "common/por/equality.h"

#include <cstring>
#include <type_traits>

#include "common/por/binary_value_operation.h"
#include "common/por/error_compare.h"
#include "common/por/property.h"
#include "common/por/trait.h"
#include "common/por/traits.h"
#include "common/por/unit.h"
#include "common/por/unit_walkers.h"
#include "common/guid.h"
#include "common/por/value_tree.h"

namespace Por::Util {
namespace {

class ArrayEqualityChecker final : public ArrayElementsWalker {
 public:
  bool OnPair(const View::Unit& left, const View::Unit& right) override {
    result = AreUnitsEqual(left, right);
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
};

class CompositeEqualityChecker final : public CompositePropertyWalker {
 public:
  bool OnPair(const View::Property& left, const View::Property& right) override {
    result = AreUnitsEqual(left.GetUnit(), right.GetUnit());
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
};

// The equality operation of the double dispatch: only the 17 cells of equal
// types compare; all others are false.
struct ValueComparator {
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
  static bool Equal(const View::ArrayValue& left, const View::ArrayValue& right) {
    ArrayEqualityChecker checker;
    WalkArrayElements(left, right, checker);
    return checker.result;
  }
  static bool Equal(const View::CompositeValue& left, const View::CompositeValue& right) {
    CompositeEqualityChecker checker;
    WalkCompositeProperties(left, right, checker);
    return checker.result;
  }
};

// Stops at the first trait it is given, recording that there is one.
class TraitProbe final : public ItemProcessor<const View::Trait> {
 public:
  bool Process(const View::Trait&) override {
    found = true;
    return true;
  }
  bool found = false;
};

}  // namespace

namespace Detail {

bool HasTraits(const View::Traits& traits) {
  TraitProbe probe;
  traits.ForEach(probe);
  return probe.found;
}

}  // namespace Detail

bool AreValuesEqual(const View::Unit& left, const View::Unit& right) {
  ValueComparator comparator;
  BinaryValueOperation::Apply(left, right, comparator);
  return comparator.result;
}

bool AreTraitsIncluded(const View::Unit& source, const View::Unit& target) {
  const View::Traits& targetTraits = target.GetTraits();
  bool included = true;
  auto sourceProcessor = MakeItemProcessor<const View::Trait>([&](const View::Trait& trait) {
    bool found = false;
    auto targetProcessor = MakeItemProcessor<const View::Trait>([&](const View::Trait& candidate) {
      found = AreUnitsEqual(trait.GetUnit(), candidate.GetUnit());
      return found;
    });
    targetTraits.ForEachNamed(trait.GetName(), targetProcessor);
    included = found;
    return !included;
  });
  source.GetTraits().ForEach(sourceProcessor);
  return included;
}

bool AreUnitsEqual(const View::Unit& left, const View::Unit& right) {
  if (&left == &right) return true;
  // Most units carry no trait, and then both inclusions hold: two probes (a
  // ForEach that stops at once) replace the two inclusion walks, which would
  // fetch each trait set twice. The functions are pure, so skipping them
  // changes no result.
  if (Detail::HasTraits(left.GetTraits()) || Detail::HasTraits(right.GetTraits())) {
    if (!AreTraitsIncluded(left, right) || !AreTraitsIncluded(right, left)) return false;
  }
  return AreValuesEqual(left, right);
}

}  // namespace Por::Util
