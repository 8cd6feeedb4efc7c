/*
 * Drives the unit accumulator with short text scripts and compares the finished tree with one
 * written out by hand. Play turns each token into one building call; Build starts from an empty
 * builder, and Merge from a tree the builder takes over. A tree comes back only after an End has
 * closed the root level, so a script needs one E for each property, trait or element level it
 * opens and one more for the root. The fixture's tests run once per factory kind, while the two
 * cost tests at the end run once, with a factory that counts calls.
 */
#include "common/por/unit_accumulator.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/message_ids.h"
#include "common/localized_error.h"
#include "common/por/algorithm_test_support.h"
#include "common/por/const_data_accessor.h"
#include "common/por/copy_unit.h"
#include "common/por/equality.h"
#include "common/por/forwarding_factory_test_support.h"
#include "common/por/unit_builder.h"
#include "common/por/value_type_index.h"
#include "common/utf.h"

namespace {

using namespace Por::Testing;
using Por::UnitPtr;
using Por::Util::UnitBuilderRef;

// Runs a script of building calls, one token each, separated by spaces:
//   C BeginComposite   A BeginArray   E End   n PutNil
//   P:name BeginProperty   T:name BeginTrait
//   i:7 PutSDWord   b:7 PutByte   w:7 PutWord   q:7 PutQWord   s:text PutString
void Play(const UnitBuilderRef& builder, const std::string& script) {
  // Tokens are split at white space, so a name or text inside a script cannot contain a space.
  std::istringstream tokens(script);
  std::string token;
  while (tokens >> token) {
    // Drops the letter and the colon: "i:7" gives "7". A token of one or two characters gives an
    // empty argument, which std::stoi and std::stoull reject with an exception.
    const std::string argument = token.size() > 2 ? token.substr(2) : std::string();
    switch (token[0]) {
      case 'C':
        builder.BeginComposite();
        break;
      case 'A':
        builder.BeginArray();
        break;
      case 'E':
        builder.End();
        break;
      case 'n':
        builder.PutNil();
        break;
      case 'P':
        builder.BeginProperty(Por::PropertyName(std::string_view(argument)));
        break;
      case 'T':
        builder.BeginTrait(Por::PropertyName(std::string_view(argument)));
        break;
      case 'i':
        builder.PutSDWord(std::stoi(argument));
        break;
      case 'b':
        // The cast keeps only the low bits, so b:300 would put 44; a script has to stay within the
        // range of the type it names.
        builder.PutByte(static_cast<unsigned char>(std::stoi(argument)));
        break;
      case 'w':
        builder.PutWord(static_cast<unsigned short>(std::stoi(argument)));
        break;
      case 'q':
        builder.PutQWord(std::stoull(argument));
        break;
      case 's':
        builder.PutString(Common::FromUtf8(argument));
        break;
      default:
        // FAIL returns from Play alone, which is why Play returns void. The calling test goes on
        // with a half-built tree, so its later checks may fail as well.
        FAIL() << "unknown token " << token;
    }
  }
}

class UnitAccumulatorTest : public ::testing::TestWithParam<FactoryKind> {
 protected:
  UnitAccumulatorTest() : using_(FactoryOf(GetParam())) {}

  // Builds a new tree with the script.
  static UnitPtr Build(const std::string& script) {
    UnitBuilderRef builder = Por::Util::MakeUnitBuilder(Factory());
    Play(builder, script);
    // Null when no End has closed the root: the accumulator moves the root into its result only at
    // that End.
    return builder.TakeResult();
  }
  // Merges the script into `root` and returns the result.
  static UnitPtr Merge(UnitPtr root, const std::string& script) {
    // The builder owns the tree from here on and edits it in place; the caller gets it back
    // through TakeResult.
    UnitBuilderRef builder = Por::Util::MakeUnitBuilder(std::move(root), Factory());
    Play(builder, script);
    return builder.TakeResult();
  }

  // The only place where the test parameter enters. Build, Merge and the tests take their factory
  // from Factory() instead of naming a kind. As a member, it lives from before the test body until
  // after it.
  UsingFactory using_;
};

// Covers calls on a tree that starts empty. C and A give a value to the level already open and
// open none themselves, but a value given to a level that holds an array or composite opens an
// element level. In "C P:a C i:1 E E E" the three Ends therefore close the dropped element, the
// property and the root.
TEST_P(UnitAccumulatorTest, BuildModeMakesTheDescribedTree) {
  const struct {
    const char* script;
    UnitPtr expected;
  } cases[] = {
      {"C P:A i:5 E E", Obj("A", SDWord(5))},
      {"A b:1 E b:2 E E", Arr(Byte(1), Byte(2))},
      {"A A b:1 E E A E E", Arr(Arr(Byte(1)), Arr())},
      {"C P:b i:2 E P:a C P:x s:y E E E", Obj("a", Obj("x", Str(u"y")), "b", SDWord(2))},
      {"q:3 T:IncrementState q:3 E E", WithTrait(QWord(3), "IncrementState", QWord(3))},
      {"n T:Is s:a E T:Is s:b E T:Is s:a E E",
       WithTrait(WithTrait(Nil(), "Is", Str(u"a")), "Is", Str(u"b"))},
      {"C T:Marked n E P:v A w:1 T:Unit s:s E E E E",
       WithTrait(Obj("v", Arr(WithTrait(Word(1), "Unit", Str(u"s")))), "Marked", Nil())},
      {"C P:A i:1 E P:A i:2 E E", Obj("A", SDWord(2))},  // the second level merges into the first
      {"C P:a C i:1 E E E", Obj("a", Obj())},            // an element for a composite is dropped
      {"n C P:a i:1 E E", Obj("a", SDWord(1))},          // the nil root gives way
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    UnitPtr built = Build(c.script);
    // Stops here on null, since the comparison below dereferences the result.
    ASSERT_NE(built, nullptr);
    EXPECT_TRUE(Por::Util::AreUnitsEqual(*built, *c.expected));
  }
}

TEST_P(UnitAccumulatorTest, EveryValueCallMakesItsType) {
  const std::vector<UnitPtr> expected = OneOfEachType();
  // Must stay in the order of OneOfEachType, because the loop pairs call and expected unit by
  // index. The array and composite entries close only their inner element or property; the root is
  // left open for the loop to close.
  const std::vector<std::function<void(const UnitBuilderRef&)>> calls = {
      [](const UnitBuilderRef& b) { b.PutNil(); },
      [](const UnitBuilderRef& b) { b.PutBoolean(true); },
      [](const UnitBuilderRef& b) { b.PutByte(5); },
      [](const UnitBuilderRef& b) { b.PutSByte(-5); },
      [](const UnitBuilderRef& b) { b.PutWord(5); },
      [](const UnitBuilderRef& b) { b.PutSWord(-5); },
      [](const UnitBuilderRef& b) { b.PutDWord(5); },
      [](const UnitBuilderRef& b) { b.PutSDWord(-5); },
      [](const UnitBuilderRef& b) { b.PutQWord(5); },
      [](const UnitBuilderRef& b) { b.PutSQWord(-5); },
      [](const UnitBuilderRef& b) { b.PutDouble(0.5); },
      [](const UnitBuilderRef& b) {
        b.PutBlob({1, 2});
      },
      [](const UnitBuilderRef& b) {
        b.PutGuid(Por::Guid{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}});
      },
      [](const UnitBuilderRef& b) { b.PutString(u"s"); },
      [](const UnitBuilderRef& b) {
        static constexpr Common::LineTag kTag =
            Common::MakeLineTag("common/por/algorithm_test", "Test", 1);
        b.PutError(Common::Error(0x00FA0001, kTag));
      },
      [](const UnitBuilderRef& b) { b.BeginArray().PutSDWord(1).End(); },
      [](const UnitBuilderRef& b) { b.BeginComposite().BeginProperty("a").PutSDWord(1).End(); },
  };
  for (size_t index = 0; index < calls.size(); ++index) {
    SCOPED_TRACE(index);
    UnitBuilderRef builder = Por::Util::MakeUnitBuilder(Factory());
    calls[index](builder);
    builder.End();
    UnitPtr built = builder.TakeResult();
    ASSERT_NE(built, nullptr);
    EXPECT_TRUE(Por::Util::AreUnitsEqual(*built, *expected[index]));
  }
}

TEST_P(UnitAccumulatorTest, ResultIsTakenOnceAndTheBuilderGoesOn) {
  UnitBuilderRef builder = Por::Util::MakeUnitBuilder(Factory());
  // Two roots in a row: each End stores its root as the result and opens an empty root level, so
  // the 2 overwrites the untaken 1.
  Play(builder, "i:1 E i:2 E");

  UnitPtr last = builder.TakeResult();
  ASSERT_NE(last, nullptr);
  EXPECT_TRUE(Por::Util::AreUnitsEqual(*last, *SDWord(2)))
      << "the earlier root is replaced by the later";
  // Taking moves the result out, so a second take gives null until another root is finished.
  EXPECT_EQ(builder.TakeResult(), nullptr);

  Play(builder, "C E");
  UnitPtr next = builder.TakeResult();
  ASSERT_NE(next, nullptr);
  EXPECT_TRUE(Por::Util::AreUnitsEqual(*next, *Obj()));
}

// A root composite keeps its value when given C, so the leading C is optional and some rows omit
// it. The overwriting rows depend on the next-element index: with three elements, w:7, w:8 and w:9
// are assigned and w:10 is appended. An array nested in a root array has no such index, so its new
// element is appended: 1 becomes 1, 3.
TEST_P(UnitAccumulatorTest, MergeModeEditsTheTreeInPlace) {
  const struct {
    const char* name;
    UnitPtr root;
    const char* script;
    UnitPtr expected;
  } cases[] = {
      {"scalar assigned", Obj("A", SDWord(5), "B", Str(u"b")), "C P:A i:7 E E",
       Obj("A", SDWord(7), "B", Str(u"b"))},
      {"nil property replaced", Obj("A", Nil()), "P:A i:7 E E", Obj("A", SDWord(7))},
      {"nil property replaced by an array", Obj("A", Nil()), "P:A A i:1 E E E",
       Obj("A", Arr(SDWord(1)))},
      {"new property added", Obj("A", SDWord(5)), "P:B s:x E E",
       Obj("A", SDWord(5), "B", Str(u"x"))},
      {"composite descended", Obj("A", Obj("x", SDWord(1), "y", SDWord(2))),
       "C P:A C P:y i:9 E E E", Obj("A", Obj("x", SDWord(1), "y", SDWord(9)))},
      {"composite left alone by a scalar", Obj("A", Obj("x", SDWord(1))), "P:A i:9 E E",
       Obj("A", Obj("x", SDWord(1)))},
      {"array property overwritten from the front", Obj("A", Arr(Word(1), Word(2), Word(3))),
       "P:A A w:9 E E E", Obj("A", Arr(Word(9), Word(2), Word(3)))},
      {"array property overwritten and extended", Obj("A", Arr(Word(1))), "P:A A w:7 E w:8 E E E",
       Obj("A", Arr(Word(7), Word(8)))},
      {"root array, first element", Arr(Word(1), Word(2), Word(3)), "w:9 E E",
       Arr(Word(9), Word(2), Word(3))},
      {"root array, all and one more", Arr(Word(1), Word(2), Word(3)),
       "A w:7 E w:8 E w:9 E w:10 E E", Arr(Word(7), Word(8), Word(9), Word(10))},
      {"root array, nil element replaced", Arr(Nil(), Word(2)), "s:x E E", Arr(Str(u"x"), Word(2))},
      {"scalar root ignores a value", QWord(5), "q:7 T:T n E E", WithTrait(QWord(5), "T", Nil())},
      {"composite root ignores an array and its elements", Obj("a", SDWord(1)),
       "A i:7 E C P:a i:8 E E T:T n E E", WithTrait(Obj("a", SDWord(1)), "T", Nil())},
      {"root array takes an array element after its own array", Arr(Arr(Word(1))), "A A w:3 E E E",
       Arr(Arr(Word(1), Word(3)))},
      {"nil root replaced", Nil(), "C P:a i:1 E E", Obj("a", SDWord(1))},
      {"trait added to an existing unit", Obj("A", SDWord(5)), "P:A T:Unit s:ms E E E",
       Obj("A", WithTrait(SDWord(5), "Unit", Str(u"ms")))},
      {"array given to an existing composite: elements dropped, levels kept",
       Obj("A", Obj("x", SDWord(1)), "B", SDWord(2)), "C P:A A i:1 E i:2 E E P:B i:3 E E",
       Obj("A", Obj("x", SDWord(1)), "B", SDWord(3))},
      {"array of composites given to an existing composite",
       Obj("A", Obj("x", SDWord(1)), "B", SDWord(2)), "C P:A A C P:x i:5 E E T:t n E E P:B i:3 E E",
       Obj("A", WithTrait(Obj("x", SDWord(1)), "t", Nil()), "B", SDWord(3))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows are const, so their root cannot be moved out; a copy made with the factory under
    // test is handed over instead.
    UnitPtr merged = Merge(Por::Util::CopyUnit(*c.root, Factory()), c.script);
    ASSERT_NE(merged, nullptr);
    EXPECT_TRUE(Por::Util::AreUnitsEqual(*merged, *c.expected));
  }
}

TEST_P(UnitAccumulatorTest, MergedRootIsTheSameObject) {
  UnitPtr root = Obj("A", SDWord(5));
  const Por::Construction::Unit* address = root.get();
  // Both addresses are taken before the merge and are only compared afterwards. They hold because
  // ownership moves without moving the units and a scalar is assigned in place; a nil A would have
  // been replaced by a new unit.
  const Por::View::Unit* a = &Por::Util::FindProperty(*root, "A")->GetUnit();

  UnitPtr merged = Merge(std::move(root), "C P:A i:7 E E");

  EXPECT_EQ(merged.get(), address);
  EXPECT_EQ(&Por::Util::FindProperty(*merged, "A")->GetUnit(), a)
      << "A was replaced instead of assigned";
}

// Each script ends at the call that must throw. A trait on a unit without a value is accepted by
// BeginTrait and refused only at its End, so that row needs the E. In the last row A does have a
// property x, so the refusal comes from the level having been opened as an array, not from a
// failed lookup.
TEST_P(UnitAccumulatorTest, WrongCallsAreRefused) {
  // Not const, unlike the other tables, so that each root can be moved into its builder.
  struct {
    const char* name;
    UnitPtr root;  // null: build mode
    const char* script;
    uint32_t code;
  } cases[] = {
      {"property of a scalar", nullptr, "i:1 P:a", 0x00FA000A},
      {"property before any value", nullptr, "P:a", 0x00FA000A},
      {"property of an array", nullptr, "A P:a", 0x00FA000A},
      {"property closed without a value", nullptr, "C P:a E", 0x00FA000B},
      {"trait closed without a value", nullptr, "n T:t E", 0x00FA000B},
      {"trait before the unit has a value", nullptr, "T:t n E", 0x00FA000B},
      {"merge of another type", Obj("A", SDWord(5)), "C P:A s:x", 0x00FA0011},
      {"merge of an array into a scalar", Obj("A", SDWord(5)), "C P:A A", 0x00FA0011},
      {"merge of a composite into a scalar", Obj("A", SDWord(5)), "C P:A C", 0x00FA0011},
      {"merge into a root array element of another type", Arr(Word(1)), "s:x", 0x00FA0011},
      {"property in an array given to an existing composite", Obj("A", Obj("x", SDWord(1))),
       "C P:A A P:x", 0x00FA000A},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    UnitBuilderRef builder = c.root ? Por::Util::MakeUnitBuilder(std::move(c.root), Factory())
                                    : Por::Util::MakeUnitBuilder(Factory());
    Caught caught = CatchError([&] { Play(builder, c.script); });
    EXPECT_TRUE(caught.moduleError);
    EXPECT_EQ(caught.error.GetCode(), c.code);
    // The builder stays usable after a refusal; whatever it holds is
    // destroyed with it (the sanitizer build checks for leaks).
  }
}

// Pins the tag and the message of this refusal. The tag must match the constant in the
// accumulator's source, function name and number included. The message can still name the trait
// because End moves the name out of the frame before popping it.
TEST_P(UnitAccumulatorTest, TraitBeforeTheUnitNamesTheTrait) {
  UnitBuilderRef builder = Por::Util::MakeUnitBuilder(Factory());

  Caught caught = CatchError([&] { Play(builder, "T:Early n E"); });

  EXPECT_TRUE(HasTag(caught.error, "common/por/unit_accumulator", "End", 40));
  EXPECT_EQ(caught.error.GetMessage(),
            Common::FormatLocalizedMessage(Catalogue::kTraitBeforeItsUnit, {u"Early"}));
}

// The script leaves nine levels open, so the stack reaches into a second block of seven frames.
// The destructor pops from the top down. The frame on the existing element only points at its
// unit, which belongs to the tree held by the root frame, while the new trait, property and
// element frames own theirs.
TEST_P(UnitAccumulatorTest, OpenLevelsAreDestroyedWithTheBuilder) {
  UnitBuilderRef builder = Por::Util::MakeUnitBuilder(Obj("A", Arr(Word(1))), Factory());
  // Every kind of frame open at once: Root, ExistingProperty, ExistingArray,
  // ExistingElement, NewElement, NewProperty, TraitValue.
  Play(builder, "C P:A A w:2 T:t C P:x C P:y i:1 E P:z A b:1 C T:u s:s");
  // Destroying the builder here must neither leak nor touch freed units.
}

TEST_P(UnitAccumulatorTest, DeepLevelsUseMoreThanOneBlockOfFrames) {
  std::string open;
  std::string close;
  UnitPtr expected = SDWord(1);
  for (int level = 0; level < 40; ++level) {
    // C gives its value to the level that is already open and only P opens one, so each round adds
    // a single frame and needs a single E.
    open += "C P:l" + std::to_string(level) + " ";
    close += "E ";
  }
  // Wraps from the inside out, so that l0 ends up outermost, as in the script.
  for (int level = 39; level >= 0; --level) {
    std::string name = "l";
    name += std::to_string(level);
    expected = Obj(name.c_str(), std::move(expected));
  }

  UnitBuilderRef builder = Por::Util::MakeUnitBuilder(Factory());
  Play(builder, open);
  // The root plus 40 properties make 41 frames. The last sits at position 40, and 40 / 7 = 5, so
  // five blocks beyond the built-in one are in use. The cast relies on MakeUnitBuilder making a
  // UnitAccumulator.
  EXPECT_EQ(static_cast<Por::Util::UnitAccumulator&>(builder.GetBuilder()).GetDepth(), 41u);
  // The first E closes l39; the 40 in `close` then close l38 to l0 and the root.
  Play(builder, "i:1 E " + close);
  UnitPtr built = builder.TakeResult();

  ASSERT_NE(built, nullptr);
  EXPECT_TRUE(Por::Util::AreUnitsEqual(*built, *expected));
}

// Builds one composite with a member for each value type, named by its index and carrying its own
// trait, plus a trait on the root. Replaying it covers values, properties, elements and traits at
// several depths.
TEST_P(UnitAccumulatorTest, PutUnitReplaysAWholeUnit) {
  std::vector<UnitPtr> units = OneOfEachType();
  UnitPtr source = Factory().CreateComposite();
  for (size_t index = 0; index < units.size(); ++index) {
    UnitPtr member = WithTrait(std::move(units[index]), "Index", QWord(index));
    Por::Util::AddPropertyWithUnit(*source, Por::PropertyName(std::to_string(index)),
                                   std::move(member), Factory());
  }
  source = WithTrait(std::move(source), "Root", Arr(Nil()));
  UnitBuilderRef builder = Por::Util::MakeUnitBuilder(Factory());

  // No End follows: PutUnit closes the level it fills, here the root, so the result is ready at
  // once.
  builder.PutUnit(*source);
  UnitPtr built = builder.TakeResult();

  ASSERT_NE(built, nullptr);
  EXPECT_TRUE(Por::Util::AreUnitsEqual(*built, *source));
}

TEST_P(UnitAccumulatorTest, PutUnitContentsLeavesTheLevelOpen) {
  UnitPtr defaults = WithTrait(Obj("a", SDWord(1)), "Default", Nil());
  UnitBuilderRef builder = Por::Util::MakeUnitBuilder(Factory());

  // PutUnitContents fills the member but leaves its level open, so Extra lands on the member
  // beside the replayed Default. The three Ends close the trait, the member and the root.
  builder.BeginComposite()
      .BeginProperty("member")
      .PutUnitContents(*defaults)
      .BeginTrait("Extra")
      .PutNil()
      .End()
      .End()
      .End();
  UnitPtr built = builder.TakeResult();

  ASSERT_NE(built, nullptr);
  EXPECT_TRUE(Por::Util::AreUnitsEqual(
      *built,
      *Obj("member", WithTrait(WithTrait(Obj("a", SDWord(1)), "Default", Nil()), "Extra", Nil()))));
}

// Runs every TEST_P above once for each entry of kFactoryKinds. The lambda supplies the name
// suffix, which GoogleTest requires to be unique.
INSTANTIATE_TEST_SUITE_P(Factories, UnitAccumulatorTest, ::testing::ValuesIn(kFactoryKinds),
                         [](const auto& info) { return NameOf(info.param); });

// Counts the calls that reach the shared in-memory factory.
class CountingFactory final : public Por::Testing::ForwardingFactory {
 public:
  int calls = 0;

 private:
  // Counts and then hands on the shared factory, so the units under test are real ones.
  Por::Construction::UnitFactory& Next() override {
    ++calls;
    return Por::Construction::GetSharedUnitFactory();
  }
};

// Appending the qword to its array takes no factory and adds nothing to the count. A value made
// twice, or copied on its way into the tree, would push the count past six.
TEST(UnitAccumulatorCostTest, EachValueIsMadeOnceAndMovedIntoPlace) {
  CountingFactory factory;
  UnitBuilderRef builder = Por::Util::MakeUnitBuilder(factory);

  // Units: the composite, the nil, the array, the qword; one trait, one
  // property.
  Play(builder, "C T:t n E P:a A q:1 E E E");

  EXPECT_EQ(factory.calls, 6);
}

// The starting tree is built by Obj, which is not given the counting factory, so its units do not
// count. PutValue calls the lambda that makes a unit only where a rule needs one: q:5 and the C on
// a return before that, and i:2 makes the sdword that is assigned to b.
TEST(UnitAccumulatorCostTest, ValuesWithoutEffectAreNotMade) {
  CountingFactory factory;
  UnitBuilderRef builder = Por::Util::MakeUnitBuilder(Obj("a", Obj("b", SDWord(1))), factory);

  // The root and "a" are existing composites, a scalar on a composite root
  // is ignored: only the new sdword is made.
  Play(builder, "C q:5 P:a C P:b i:2 E E E");

  EXPECT_EQ(factory.calls, 1) << "only the value assigned to b";
}

}  // namespace
