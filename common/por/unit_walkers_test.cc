#include "common/por/unit_walkers.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/por/algorithm_test_support.h"
#include "common/por/const_data_accessor.h"

namespace {

using namespace PorAlgorithmTest;
using Por::UnitPtr;
using Calls = std::vector<std::string>;

int IntOf(const Por::View::Unit& unit) {
  int value = -1;
  Por::View::Dispatch(unit, [&](const auto& v) {
    if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Por::View::ScalarValue<int>>) value = v.Get();
  });
  return value;
}

// Records each callback; stops after `stopAfter` calls (0: never).
class Recorder : public Por::Util::UnitTraitsWalker,
                 public Por::Util::ArrayElementsWalker,
                 public Por::Util::CompositePropertyWalker {
 public:
  explicit Recorder(size_t stopAfter = 0) : stopAfter_(stopAfter) {}
  Calls calls;

  bool OnPair(const Por::View::Trait& l, const Por::View::Trait& r) override {
    return Add("pair " + Text(l) + " " + Text(r));
  }
  bool OnLeftOnly(const Por::View::Trait& l) override { return Add("left " + Text(l)); }
  bool OnRightOnly(const Por::View::Trait& r) override { return Add("right " + Text(r)); }
  bool OnPair(const Por::View::Unit& l, const Por::View::Unit& r) override {
    return Add("pair " + std::to_string(IntOf(l)) + " " + std::to_string(IntOf(r)));
  }
  bool OnLeftOverflow(const Por::View::Unit& l) override { return Add("left " + std::to_string(IntOf(l))); }
  bool OnRightOverflow(const Por::View::Unit& r) override { return Add("right " + std::to_string(IntOf(r))); }
  bool OnPair(const Por::View::Property& l, const Por::View::Property& r) override {
    return Add("pair " + std::string(l.GetName().GetText()) + " " + r.GetName().GetText());
  }
  bool OnLeftOnly(const Por::View::Property& l) override { return Add(std::string("left ") + l.GetName().GetText()); }
  bool OnRightOnly(const Por::View::Property& r) override { return Add(std::string("right ") + r.GetName().GetText()); }

 private:
  static std::string Text(const Por::View::Trait& trait) {
    return std::string(trait.GetName().GetText()) + "=" + std::to_string(IntOf(trait.GetUnit()));
  }
  bool Add(std::string call) {
    calls.push_back(std::move(call));
    return stopAfter_ != 0 && calls.size() >= stopAfter_;
  }
  size_t stopAfter_;
};

const Por::View::ArrayValue& ArrayOf(const Por::View::Unit& unit) {
  const Por::View::ArrayValue* array = nullptr;
  Por::View::Dispatch(unit, [&](const auto& v) {
    if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Por::View::ArrayValue>) array = &v;
  });
  return *array;
}

const Por::View::CompositeValue& CompositeOf(const Por::View::Unit& unit) {
  const Por::View::CompositeValue* composite = nullptr;
  Por::View::Dispatch(unit, [&](const auto& v) {
    if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Por::View::CompositeValue>) composite = &v;
  });
  return *composite;
}

struct ArrayCase {
  const char* description;
  UnitPtr left;
  UnitPtr right;
  size_t stopAfter;
  Calls expected;
};

TEST(UnitWalkersTest, ArrayWalkPairsByIndexThenHandsOnTheLongerTail) {
  std::vector<ArrayCase> cases;
  cases.push_back({"left longer", Arr(SDWord(1), SDWord(2), SDWord(3)), Arr(SDWord(4)), 0,
                   {"pair 1 4", "left 2", "left 3"}});
  cases.push_back({"right longer", Arr(SDWord(1)), Arr(SDWord(4), SDWord(5)), 0, {"pair 1 4", "right 5"}});
  cases.push_back({"equal sizes", Arr(SDWord(1)), Arr(SDWord(4)), 0, {"pair 1 4"}});
  cases.push_back({"stop in the pairs", Arr(SDWord(1), SDWord(2)), Arr(SDWord(4), SDWord(5), SDWord(6)), 1, {"pair 1 4"}});
  cases.push_back({"stop in the tail", Arr(SDWord(1), SDWord(2), SDWord(3)), Arr(), 1, {"left 1"}});
  for (const ArrayCase& row : cases) {
    SCOPED_TRACE(row.description);
    Recorder recorder(row.stopAfter);
    Por::Util::WalkArrayElements(ArrayOf(*row.left), ArrayOf(*row.right), recorder);
    EXPECT_EQ(recorder.calls, row.expected);
  }
}

TEST(UnitWalkersTest, CompositeWalkMatchesByNameLeftFirst) {
  UnitPtr left = Obj("c", SDWord(1), "a", SDWord(1), "b", SDWord(1));
  UnitPtr right = Obj("d", SDWord(1), "b", SDWord(1), "a", SDWord(1), "e", SDWord(1));
  Recorder all;
  Por::Util::WalkCompositeProperties(CompositeOf(*left), CompositeOf(*right), all);
  EXPECT_EQ(all.calls, (Calls{"pair a a", "pair b b", "left c", "right d", "right e"}));

  Recorder stopped(3);
  Por::Util::WalkCompositeProperties(CompositeOf(*left), CompositeOf(*right), stopped);
  EXPECT_EQ(stopped.calls, (Calls{"pair a a", "pair b b", "left c"})) << "the right side was walked after a stop";
}

TEST(UnitWalkersTest, TraitWalkPairsOnlyEqualNameAndUnit) {
  UnitPtr left = WithTrait(WithTrait(WithTrait(Nil(), "A", SDWord(1)), "A", SDWord(2)), "B", SDWord(1));
  UnitPtr right = WithTrait(WithTrait(WithTrait(Nil(), "A", SDWord(2)), "A", SDWord(3)), "C", SDWord(1));
  Recorder all;
  Por::Util::WalkUnitTraits(*left, *right, all);
  EXPECT_EQ(all.calls, (Calls{"left A=1", "pair A=2 A=2", "left B=1", "right A=3", "right C=1"}));

  Recorder stopped(2);
  Por::Util::WalkUnitTraits(*left, *right, stopped);
  EXPECT_EQ(stopped.calls, (Calls{"left A=1", "pair A=2 A=2"}));
}

}  // namespace
