/*
 * Checks which callbacks the array, composite and trait walks make, in which order, and that a
 * stop flag ends them. A Recorder stands in as the walker for the three walks and turns a callback
 * into a short text such as "pair 1 4", so a whole walk can be compared with a list of strings.
 * Tests build two units, reach their array or composite value through ArrayOf or CompositeOf where
 * the walk needs it, and run the walk with a new Recorder. Larger inputs have their expected list
 * computed by plain loops.
 */
#include "common/por/unit_walkers.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/por/algorithm_test_support.h"
#include "common/por/const_data_accessor.h"

namespace {

using namespace Por::Testing;
using Por::UnitPtr;
using Calls = std::vector<std::string>;

// Dispatch calls the generic lambda with whatever value the unit holds, so the lambda must compile
// for all value types; `if constexpr` drops the Get call where the value is not an int. Other
// types leave -1, which stays distinct because the numbers used in these tests are zero or more.
int IntOf(const Por::View::Unit& unit) {
  int value = -1;
  Por::View::Dispatch(unit, [&](const auto& v) {
    if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Por::View::ScalarValue<int>>)
      value = v.Get();
  });
  return value;
}

// Records each callback; stops after `stopAfter` calls (0: never).
class Recorder : public Por::Util::UnitTraitsWalker,
                 public Por::Util::ArrayElementsWalker,
                 public Por::Util::CompositePropertyWalker {
 public:
  explicit Recorder(size_t stopAfter = 0) : stopAfter_(stopAfter) {}
  // Nothing clears this list, and its length decides when to stop, so a second walk needs a new
  // Recorder.
  Calls calls;

  bool OnPair(const Por::View::Trait& l, const Por::View::Trait& r) override {
    return Add("pair " + Text(l) + " " + Text(r));
  }
  bool OnLeftOnly(const Por::View::Trait& l) override { return Add("left " + Text(l)); }
  bool OnRightOnly(const Por::View::Trait& r) override { return Add("right " + Text(r)); }
  bool OnPair(const Por::View::Unit& l, const Por::View::Unit& r) override {
    return Add("pair " + std::to_string(IntOf(l)) + " " + std::to_string(IntOf(r)));
  }
  bool OnLeftOverflow(const Por::View::Unit& l) override {
    return Add("left " + std::to_string(IntOf(l)));
  }
  bool OnRightOverflow(const Por::View::Unit& r) override {
    return Add("right " + std::to_string(IntOf(r)));
  }
  // Both names are written although a correct pair has equal ones, so that a wrong pairing shows
  // in the text.
  bool OnPair(const Por::View::Property& l, const Por::View::Property& r) override {
    return Add("pair " + std::string(l.GetName().GetText()) + " " + r.GetName().GetText());
  }
  bool OnLeftOnly(const Por::View::Property& l) override {
    return Add(std::string("left ") + l.GetName().GetText());
  }
  bool OnRightOnly(const Por::View::Property& r) override {
    return Add(std::string("right ") + r.GetName().GetText());
  }

 private:
  // Writes a trait as name and number, for example "A=2". The number is needed because traits of
  // one name can differ in their units, and pairing depends on both.
  static std::string Text(const Por::View::Trait& trait) {
    return std::string(trait.GetName().GetText()) + "=" + std::to_string(IntOf(trait.GetUnit()));
  }
  // The call is stored before the limit is tested, so the call that stops the walk is in the list
  // too: with a limit of 2, the second call is recorded and returns true. A walk that went on
  // regardless would add a third entry and fail the comparison.
  bool Add(std::string call) {
    calls.push_back(std::move(call));
    return stopAfter_ != 0 && calls.size() >= stopAfter_;
  }
  size_t stopAfter_;
};

// The unit must hold an array, since the pointer is set for no other type. The result refers into
// the unit and is valid only while the unit lives.
const Por::View::ArrayValue& ArrayOf(const Por::View::Unit& unit) {
  const Por::View::ArrayValue* array = nullptr;
  Por::View::Dispatch(unit, [&](const auto& v) {
    if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Por::View::ArrayValue>) array = &v;
  });
  return *array;
}

// Same rules as ArrayOf: the unit must hold a composite and must outlive the returned reference.
const Por::View::CompositeValue& CompositeOf(const Por::View::Unit& unit) {
  const Por::View::CompositeValue* composite = nullptr;
  Por::View::Dispatch(unit, [&](const auto& v) {
    if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Por::View::CompositeValue>)
      composite = &v;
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
  // push_back moves a row, with the units it owns, into the vector; a braced initializer list
  // would have to copy the rows.
  std::vector<ArrayCase> cases;
  cases.push_back({"left longer",
                   Arr(SDWord(1), SDWord(2), SDWord(3)),
                   Arr(SDWord(4)),
                   0,
                   {"pair 1 4", "left 2", "left 3"}});
  cases.push_back(
      {"right longer", Arr(SDWord(1)), Arr(SDWord(4), SDWord(5)), 0, {"pair 1 4", "right 5"}});
  cases.push_back({"equal sizes", Arr(SDWord(1)), Arr(SDWord(4)), 0, {"pair 1 4"}});
  // The stop falls on the first of two pairs while the right side also has a tail, so neither
  // "pair 2 5" nor "right 6" may follow.
  cases.push_back({"stop in the pairs",
                   Arr(SDWord(1), SDWord(2)),
                   Arr(SDWord(4), SDWord(5), SDWord(6)),
                   1,
                   {"pair 1 4"}});
  // With an empty right side there are no pairs and the tail starts at index 0; the elements 2 and
  // 3 must not be handed on.
  cases.push_back({"stop in the tail", Arr(SDWord(1), SDWord(2), SDWord(3)), Arr(), 1, {"left 1"}});
  for (const ArrayCase& row : cases) {
    SCOPED_TRACE(row.description);
    Recorder recorder(row.stopAfter);
    Por::Util::WalkArrayElements(ArrayOf(*row.left), ArrayOf(*row.right), recorder);
    EXPECT_EQ(recorder.calls, row.expected);
  }
}

// An array of the sdwords first, first + 1, ... (`count` of them).
UnitPtr NumberedArray(int first, int count) {
  UnitPtr unit = Arr();
  // The reference points into the unit, so elements pushed through it belong to the unit that is
  // returned. A count of 0 leaves the array empty.
  auto& array = Por::Construction::Get<Por::Construction::ArrayValue>(*unit);
  for (int i = 0; i < count; ++i) array.PushBack(SDWord(first + i));
  return unit;
}

TEST(UnitWalkersTest, ArrayWalkGivesTheSameCallsForSmallAndVeryLargeArrays) {
  // 300 elements are more than the walk keeps on its stack; the rows put the
  // large array on either side.
  const std::pair<int, int> sizes[] = {{3, 5},     {5, 3},     {4, 4},     {300, 200},
                                       {200, 300}, {100, 300}, {300, 100}, {0, 300}};
  for (const auto& [leftCount, rightCount] : sizes) {
    SCOPED_TRACE(std::to_string(leftCount) + " against " + std::to_string(rightCount));
    UnitPtr left = NumberedArray(0, leftCount);
    // Right values start at 1000 and left values stay below 300, so an element reported for the
    // wrong side is visible.
    UnitPtr right = NumberedArray(1000, rightCount);
    Calls expected;
    for (int i = 0; i < std::min(leftCount, rightCount); ++i) {
      expected.push_back("pair " + std::to_string(i) + " " + std::to_string(1000 + i));
    }
    // At most one of these two loops runs, and neither does for equal sizes. For 5 against 3 this
    // one adds "left 3" and "left 4".
    for (int i = rightCount; i < leftCount; ++i) expected.push_back("left " + std::to_string(i));
    for (int i = leftCount; i < rightCount; ++i)
      expected.push_back("right " + std::to_string(1000 + i));

    Recorder all;
    Por::Util::WalkArrayElements(ArrayOf(*left), ArrayOf(*right), all);
    EXPECT_EQ(all.calls, expected);

    // Stops one call before the end, so exactly the last call must be missing. The shortest list
    // here has 4 calls, which keeps the limit above 0, the value that means no stop.
    Recorder stopped(expected.size() - 1);
    Por::Util::WalkArrayElements(ArrayOf(*left), ArrayOf(*right), stopped);
    EXPECT_EQ(stopped.calls, Calls(expected.begin(), expected.end() - 1));
  }
}

TEST(UnitWalkersTest, CompositeWalkMatchesByNameLeftFirst) {
  // The names are given out of order on purpose; the expected calls follow name order.
  UnitPtr left = Obj("c", SDWord(1), "a", SDWord(1), "b", SDWord(1));
  UnitPtr right = Obj("d", SDWord(1), "b", SDWord(1), "a", SDWord(1), "e", SDWord(1));
  Recorder all;
  Por::Util::WalkCompositeProperties(CompositeOf(*left), CompositeOf(*right), all);
  EXPECT_EQ(all.calls, (Calls{"pair a a", "pair b b", "left c", "right d", "right e"}));

  // The third call is the last one of the pass over the left side, so this stop must also keep the
  // pass over the right side from starting.
  Recorder stopped(3);
  Por::Util::WalkCompositeProperties(CompositeOf(*left), CompositeOf(*right), stopped);
  EXPECT_EQ(stopped.calls, (Calls{"pair a a", "pair b b", "left c"}))
      << "the right side was walked after a stop";
}

// Names "n0000", "n0001", ...: strcmp order is numeric order.
std::string NumberedName(size_t number) {
  // Pads to four digits, so 7 becomes "n0007"; unpadded, "n10" would sort before "n9". The number
  // must be below 10000, or the padding length would wrap around.
  std::string digits = std::to_string(number);
  return "n" + std::string(4 - digits.size(), '0') + digits;
}

// A composite with the properties numbered below `count` that `keep` accepts.
template <class Keep>
UnitPtr NumberedComposite(size_t count, Keep keep) {
  std::vector<Member> members;
  // Testing before decrementing makes the body see count - 1 down to 0 without the unsigned
  // counter wrapping there. The members are therefore listed in reverse name order.
  for (size_t number = count; number-- > 0;) {
    if (keep(number)) members.push_back({NumberedName(number), SDWord(static_cast<int>(number))});
  }
  return Comp(std::move(members));
}

TEST(UnitWalkersTest, CompositeWalkGivesTheSameCallsForSmallAndVeryLargeComposites) {
  // Left has every number but 2 mod 3, right every number but 1 mod 3: pairs,
  // left-only and right-only names interleave. 400 properties are more than
  // the walk keeps on its stack.
  for (size_t count : {size_t{7}, size_t{400}}) {
    SCOPED_TRACE(count);
    auto inLeft = [](size_t number) { return number % 3 != 2; };
    auto inRight = [](size_t number) { return number % 3 != 1; };
    // Each side keeps 5 of 7 numbers, then 267 of 400, which puts the right side below and then
    // above the 128 properties at which the walk changes its method.
    UnitPtr left = NumberedComposite(count, inLeft);
    UnitPtr right = NumberedComposite(count, inRight);
    Calls expected;
    for (size_t number = 0; number < count; ++number) {
      if (!inLeft(number)) continue;
      const std::string name = NumberedName(number);
      expected.push_back(inRight(number) ? "pair " + name + " " + name : "left " + name);
    }
    // Right-only names come after the whole left pass, even when they sort earlier. For a count of
    // 7 the calls are pair 0, left 1, pair 3, left 4, pair 6, right 2, right 5.
    for (size_t number = 0; number < count; ++number) {
      if (inRight(number) && !inLeft(number)) expected.push_back("right " + NumberedName(number));
    }

    Recorder all;
    Por::Util::WalkCompositeProperties(CompositeOf(*left), CompositeOf(*right), all);
    EXPECT_EQ(all.calls, expected);

    // The last two calls are right-only ones, so the stop falls inside the second pass.
    Recorder stopped(expected.size() - 1);
    Por::Util::WalkCompositeProperties(CompositeOf(*left), CompositeOf(*right), stopped);
    EXPECT_EQ(stopped.calls, Calls(expected.begin(), expected.end() - 1))
        << "a right-only stop was not kept";
  }
}

TEST(UnitWalkersTest, CompositeWalkPairsNamesSharingALiteralAndNamesCopiedApart) {
  // One side's names refer to literals, the other's are copies: the pairing
  // goes by text, not by where the text lives.
  auto literalNames = [] {
    UnitPtr unit = Factory().CreateComposite();
    auto& composite = Por::Construction::Get<Por::Construction::CompositeValue>(*unit);
    composite.Set(Factory().CreateProperty("b", SDWord(2)));
    composite.Set(Factory().CreateProperty("a", SDWord(1)));
    return unit;
  };
  UnitPtr literal = literalNames();
  // A second run of the same lambda gives a separate unit whose names come from the same literals.
  UnitPtr sameLiterals = literalNames();
  UnitPtr copied = Obj("a", SDWord(1), "c", SDWord(3));
  struct Row {
    const char* description;
    const Por::View::Unit& left;
    const Por::View::Unit& right;
    Calls expected;
  };
  const Row rows[] = {
      {"literal against literal", *literal, *sameLiterals, {"pair a a", "pair b b"}},
      {"literal against copied", *literal, *copied, {"pair a a", "left b", "right c"}},
      {"copied against literal", *copied, *literal, {"pair a a", "left c", "right b"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.description);
    Recorder recorder;
    Por::Util::WalkCompositeProperties(CompositeOf(row.left), CompositeOf(row.right), recorder);
    EXPECT_EQ(recorder.calls, row.expected);
  }
}

TEST(UnitWalkersTest, TraitWalkPairsOnlyEqualNameAndUnit) {
  UnitPtr left =
      WithTrait(WithTrait(WithTrait(Nil(), "A", SDWord(1)), "A", SDWord(2)), "B", SDWord(1));
  UnitPtr right =
      WithTrait(WithTrait(WithTrait(Nil(), "A", SDWord(2)), "A", SDWord(3)), "C", SDWord(1));
  Recorder all;
  Por::Util::WalkUnitTraits(*left, *right, all);
  // A=1 finds the name A on the right but no equal unit, so it is left-only; A=3 is right-only for
  // the same reason. Sharing a name is not enough to pair.
  EXPECT_EQ(all.calls, (Calls{"left A=1", "pair A=2 A=2", "left B=1", "right A=3", "right C=1"}));

  // Stopping on the pair must suppress the remaining left trait B=1 as well as the right-only
  // pass.
  Recorder stopped(2);
  Por::Util::WalkUnitTraits(*left, *right, stopped);
  EXPECT_EQ(stopped.calls, (Calls{"left A=1", "pair A=2 A=2"}));
}

}  // namespace
