/*
 * Runs small unit trees through WalkHierarchy and GuideUnit and compares the complete call
 * sequence with a literal list. RecordingWalker turns each callback into one short text, so order,
 * nesting and values are checked by a single vector comparison. The guide passed to a walk decides
 * what the walker hears about a unit: the library's value-first guide is used for the usual order,
 * and a local traits-first guide shows that both the order and the descent into children are the
 * guide's choice.
 */
#include "common/por/walk_hierarchy.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/guid.h"
#include "common/por/algorithm_test_support.h"
#include "common/utf.h"

namespace {

using namespace Por::Testing;
using Por::UnitPtr;

// Writes every call as one short text.
class RecordingWalker final : public Por::Util::UnitWalker {
 public:
  // Grows in callback order and is never cleared, so each walk needs a fresh walker; a second walk
  // would append to the first.
  std::vector<std::string> calls;

  void OnBeginUnit() override { calls.push_back("begin"); }
  void OnEndUnit() override { calls.push_back("end"); }
  void OnProperty(const Por::PropertyName& name) override {
    calls.push_back(std::string("property ") + name.GetText());
  }
  void OnTrait(const Por::PropertyName& name) override {
    calls.push_back(std::string("trait ") + name.GetText());
  }
  void OnNil() override { calls.push_back("nil"); }
  void OnBoolean(bool v) override { calls.push_back(v ? "boolean true" : "boolean false"); }
  // std::to_string takes the character types as integers, so the value 5 is recorded as "byte 5"
  // and not as a control character.
  void OnByte(unsigned char v) override { calls.push_back("byte " + std::to_string(v)); }
  void OnSByte(signed char v) override { calls.push_back("sbyte " + std::to_string(v)); }
  void OnWord(unsigned short v) override { calls.push_back("word " + std::to_string(v)); }
  void OnSWord(short v) override { calls.push_back("sword " + std::to_string(v)); }
  void OnDWord(unsigned int v) override { calls.push_back("dword " + std::to_string(v)); }
  void OnSDWord(int v) override { calls.push_back("sdword " + std::to_string(v)); }
  void OnQWord(unsigned long long v) override { calls.push_back("qword " + std::to_string(v)); }
  void OnSQWord(long long v) override { calls.push_back("sqword " + std::to_string(v)); }
  // std::to_string writes six decimals: 0.5 becomes "0.500000", and values that differ only beyond
  // the sixth decimal look the same.
  void OnDouble(double v) override { calls.push_back("double " + std::to_string(v)); }
  // Records the length only, so two blobs of equal size with different bytes cannot be told apart
  // here.
  void OnBlob(const Por::Blob& v) override { calls.push_back("blob " + std::to_string(v.size())); }
  void OnGuid(const Por::Guid& v) override { calls.push_back("guid " + std::to_string(v.data1)); }
  void OnString(const Common::String& v) override {
    calls.push_back("string " + Common::ToUtf8(v));
  }
  // The code is written in decimal, which is why the expected list builds its text with
  // std::to_string from the hexadecimal constant.
  void OnError(const Common::Error& v) override {
    calls.push_back("error " + std::to_string(v.GetCode()));
  }
  void OnArray(const Por::View::ArrayValue& v) override {
    calls.push_back("array " + std::to_string(v.GetSize()));
  }
  void OnComposite(const Por::View::CompositeValue&) override { calls.push_back("composite"); }
};

using Calls = std::vector<std::string>;

// Row n of the table belongs to unit n of OneOfEachType(), so both must keep the same order.
TEST(WalkHierarchyTest, ReplaysEachValueTypeBetweenBeginAndEnd) {
  const std::vector<Calls> expected = {{"nil"},
                                       {"boolean true"},
                                       {"byte 5"},
                                       {"sbyte -5"},
                                       {"word 5"},
                                       {"sword -5"},
                                       {"dword 5"},
                                       {"sdword -5"},
                                       {"qword 5"},
                                       {"sqword -5"},
                                       {"double 0.500000"},
                                       {"blob 2"},
                                       {"guid 1"},
                                       {"string s"},
                                       {"error " + std::to_string(0x00FA0001)},
                                       {"array 1", "begin", "sdword 1", "end"},
                                       {"composite", "property a", "begin", "sdword 1", "end"}};
  std::vector<UnitPtr> units = OneOfEachType();
  // Must stop the test on a mismatch, because the loop indexes `expected` with positions taken
  // from `units`.
  ASSERT_EQ(units.size(), expected.size());
  for (size_t index = 0; index < units.size(); ++index) {
    SCOPED_TRACE(index);
    RecordingWalker walker;
    Por::Util::WalkValueFirstGuide guide;
    Por::Util::WalkHierarchy(*units[index], guide, walker);
    // The rows hold only what lies between the outer pair, so {"nil"} is compared as begin, nil,
    // end.
    Calls bracketed = {"begin"};
    bracketed.insert(bracketed.end(), expected[index].begin(), expected[index].end());
    bracketed.push_back("end");
    EXPECT_EQ(walker.calls, bracketed);
  }
}

TEST(WalkHierarchyTest, AnEmptyCompositeWithoutTraitsIsBeginCompositeEnd) {
  RecordingWalker walker;
  Por::Util::WalkValueFirstGuide guide;
  // The temporary unit lives until the end of this full expression, so the reference stays valid
  // for the whole walk.
  Por::Util::WalkHierarchy(*Comp(), guide, walker);
  EXPECT_EQ(walker.calls, (Calls{"begin", "composite", "end"}));
}

// Property b is given before a, and T2 is attached before T1, yet the walk reports a, b and T1,
// T2: names decide the order, not insertion. Trait E belongs to the second array element and is
// therefore walked inside that element, ahead of the outer unit's traits.
TEST(WalkHierarchyTest, WalksValuesAndChildrenFirstThenTraitsInOrder) {
  UnitPtr unit = WithTrait(
      WithTrait(Obj("b", Arr(SDWord(1), WithTrait(SDWord(2), "E", Nil())), "a", Str(u"x")), "T2",
                Boolean(false)),
      "T1", Nil());
  RecordingWalker walker;
  Por::Util::WalkValueFirstGuide guide;
  Por::Util::WalkHierarchy(*unit, guide, walker);
  // After "trait E" three ends follow in a row: they close the trait's nil unit, the second
  // element and the array of property b.
  EXPECT_EQ(walker.calls,
            (Calls{"begin",      "composite", "property a",    "begin", "string x", "end",
                   "property b", "begin",     "array 2",       "begin", "sdword 1", "end",
                   "begin",      "sdword 2",  "trait E",       "begin", "nil",      "end",
                   "end",        "end",       "trait T1",      "begin", "nil",      "end",
                   "trait T2",   "begin",     "boolean false", "end",   "end"}));
}

// Traits first, then the value without its children.
class TraitsFirstGuide final : public Por::Util::TraitValueGuide {
 public:
  void Guide(Por::Util::TraitValueCrossroad& crossroad) override {
    crossroad.WalkTraits();
    // With false the array is still reported with its size, but its elements are not visited.
    crossroad.WalkValue(false);
  }
};

// The guide is consulted for the trait's unit as well as for the outer one: both arrays appear as
// "array 1", and neither sdword 1 nor sdword 2 is reported.
TEST(WalkHierarchyTest, TheGuideChoosesTheOrderAndWhetherChildrenAreWalked) {
  UnitPtr unit = WithTrait(Arr(SDWord(1)), "T", Arr(SDWord(2)));
  RecordingWalker walker;
  TraitsFirstGuide guide;
  Por::Util::WalkHierarchy(*unit, guide, walker);
  EXPECT_EQ(walker.calls, (Calls{"begin", "trait T", "begin", "array 1", "end", "array 1", "end"}));
}

// Only the outermost pair is missing; the array element and the trait's unit keep their own begin
// and end.
TEST(WalkHierarchyTest, GuideUnitLeavesOutTheUnitsOwnBeginAndEnd) {
  UnitPtr unit = WithTrait(Arr(SDWord(1)), "T", Nil());
  RecordingWalker walker;
  Por::Util::WalkValueFirstGuide guide;
  Por::Util::GuideUnit(*unit, guide, walker);
  EXPECT_EQ(walker.calls,
            (Calls{"array 1", "begin", "sdword 1", "end", "trait T", "begin", "nil", "end"}));
}

}  // namespace
