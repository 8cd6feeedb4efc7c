/*
 * Checks the array, composite and trait operations and the accessor on units built with the test
 * support helpers. The first two tests run the operations over one unit of each type, to tell
 * those that quietly answer nothing from those that throw. The others check results on matching
 * units, an index past the end, and the accessor's errors down to code, line tag and message text.
 */
#include "common/por/const_data_accessor.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/message_ids.h"
#include "common/localized_error.h"
#include "common/por/algorithm_test_support.h"
#include "common/por/copy_unit.h"
#include "common/por/equality.h"
#include "common/por/types_mismatch.h"
#include "common/por/unit_printer.h"
#include "common/por/value_type_index.h"

namespace {

using namespace Por::Testing;
using Por::UnitPtr;
namespace Util = Por::Util;

// Runs the action and compares the code and the whole message. The expected type comes first in
// the message and the found one second, so an error that names them the wrong way round fails.
void ExpectMismatch(const std::function<void()>& action, Por::ValueTypeIndex expected,
                    Por::ValueTypeIndex found) {
  Caught caught = CatchError(action);
  // A fatal assertion leaves only this helper: the checks below are skipped when nothing was
  // thrown, but the calling test goes on.
  ASSERT_TRUE(caught.thrown) << "no type mismatch";
  EXPECT_TRUE(caught.moduleError);
  EXPECT_EQ(caught.error.GetCode(), 0x00FA000Au);
  EXPECT_EQ(caught.error.GetMessage(),
            Common::FormatLocalizedMessage(
                Catalogue::kValueTypeMismatch,
                {Util::GetValueTypeName(expected), Util::GetValueTypeName(found)}));
}

TEST(ConstDataAccessorTest, LenientArrayOperationsAnswerNothingForOtherTypes) {
  std::vector<UnitPtr> units = OneOfEachType();
  for (Por::ValueTypeIndex index = 0; index < 17; ++index) {
    if (index == Por::kArrayIndex) continue;
    SCOPED_TRACE(index);
    Por::Construction::Unit& unit = *units[index];
    // Taken before the calls, so the comparison at the end of the loop can show that even the
    // append left the unit as it was.
    UnitPtr before = Util::CopyUnit(unit, Factory());
    EXPECT_EQ(Util::GetArraySize(unit), 0u);
    EXPECT_EQ(Util::GetArrayElement(static_cast<const Por::View::Unit&>(unit), 0), nullptr);
    EXPECT_EQ(Util::GetConstructionArrayElement(unit, 0), nullptr);
    EXPECT_NO_THROW(Util::AppendArrayElement(unit, SDWord(7)));
    EXPECT_TRUE(Util::AreUnitsEqual(unit, *before)) << "the unit changed";
  }
}

TEST(ConstDataAccessorTest, StrictOperationsRefuseOtherTypesWithATypeMismatch) {
  std::vector<UnitPtr> units = OneOfEachType();
  for (Por::ValueTypeIndex index = 0; index < 17; ++index) {
    SCOPED_TRACE(index);
    Por::Construction::Unit& unit = *units[index];
    const Por::View::Unit& view = unit;
    if (index != Por::kArrayIndex) {
      // The processor does nothing because it is not reached: the mismatch is thrown before any
      // element is passed on.
      auto processor = Por::MakeItemProcessor<const Por::View::Unit>([](const Por::View::Unit&) {});
      ExpectMismatch([&] { Util::ForEachArrayElement(view, processor); }, Por::kArrayIndex, index);
    }
    if (index != Por::kCompositeIndex) {
      // Covers both FindProperty overloads, read-only through `view` and constructible through
      // `unit`, since they use different visitors.
      const std::vector<std::function<void()>> actions = {
          [&] { Util::FindProperty(view, "a"); },
          [&] { Util::FindProperty(unit, "a"); },
          [&] { Util::AddProperty(unit, Factory().CreateProperty("a", Nil())); },
          [&] { Util::AddPropertyWithUnit(unit, "a", Nil(), Factory()); },
          [&] { Util::AddPropertyCopy(unit, "a", *Nil(), Factory()); },
          [&] { Util::DeleteProperty(unit, "a"); },
      };
      for (size_t action = 0; action < actions.size(); ++action) {
        SCOPED_TRACE("operation " + std::to_string(action));
        ExpectMismatch(actions[action], Por::kCompositeIndex, index);
      }
    }
  }
}

TEST(ConstDataAccessorTest, ArrayOperationsReachTheElementsInOrder) {
  UnitPtr array = Arr(SDWord(10), SDWord(20));
  EXPECT_EQ(Util::GetArraySize(*array), 2u);
  EXPECT_TRUE(Util::AreUnitsEqual(
      *Util::GetArrayElement(static_cast<const Por::View::Unit&>(*array), 1), *SDWord(20)));
  EXPECT_TRUE(Util::AreUnitsEqual(*Util::GetConstructionArrayElement(*array, 0), *SDWord(10)));

  Util::AppendArrayElement(*array, SDWord(30));
  std::vector<const Por::View::Unit*> seen;
  auto firstTwo =
      Por::MakeItemProcessor<const Por::View::Unit>([&](const Por::View::Unit& element) {
        seen.push_back(&element);
        // Stops after the second of three elements; if the stop were ignored, `seen` would hold 3.
        return seen.size() == 2;
      });
  Util::ForEachArrayElement(*array, firstTwo);
  ASSERT_EQ(seen.size(), 2u) << "the processor's stop was ignored";
  // Compares addresses, which shows that the processor is given the element in the array and not a
  // copy.
  EXPECT_EQ(seen[1], Util::GetArrayElement(static_cast<const Por::View::Unit&>(*array), 1));
  EXPECT_TRUE(Util::AreUnitsEqual(
      *Util::GetArrayElement(static_cast<const Por::View::Unit&>(*array), 2), *SDWord(30)));
}

TEST(ConstDataAccessorTest, AnElementIndexPastTheEndFailsInTheArray) {
  // With one element, 1 is the smallest index out of range, so a bounds check that is off by one
  // would show.
  UnitPtr array = Arr(SDWord(1));
  for (const auto& action : std::vector<std::function<void()>>{
           [&] { Util::GetArrayElement(static_cast<const Por::View::Unit&>(*array), 1); },
           [&] { Util::GetConstructionArrayElement(*array, 1); }}) {
    Caught caught = CatchError(action);
    ASSERT_TRUE(caught.thrown);
    EXPECT_EQ(caught.error.GetCode(), 0x00FA000Fu);
  }
}

TEST(ConstDataAccessorTest, CompositeOperationsFindAddReplaceAndDelete) {
  UnitPtr object = Comp();
  // In a composite that keeps name order, adding b before a means an insert at the front, while c
  // goes to the end.
  Util::AddProperty(*object, Factory().CreateProperty("b", SDWord(2)));
  Util::AddPropertyWithUnit(*object, "a", SDWord(1), Factory());
  UnitPtr source = WithTrait(Str(u"s"), "T", Nil());
  Util::AddPropertyCopy(*object, "c", *source, Factory());
  EXPECT_TRUE(Util::AreUnitsEqual(
      *object, *Obj("a", SDWord(1), "b", SDWord(2), "c", WithTrait(Str(u"s"), "T", Nil()))));
  // Equal content would also hold for a shared unit, so the address is compared as well.
  EXPECT_NE(&Util::FindProperty(*object, "c")->GetUnit(), source.get())
      << "the copy shares the source";

  Util::AddPropertyWithUnit(*object, "a", SDWord(5), Factory());
  // The cast picks the read-only overload; `*object` alone would pick the constructible one.
  EXPECT_TRUE(Util::AreUnitsEqual(
      Util::FindProperty(static_cast<const Por::View::Unit&>(*object), "a")->GetUnit(),
      *SDWord(5)));

  Util::DeleteProperty(*object, "b");
  // Deleting a name that is not there must neither throw nor change the rest.
  Util::DeleteProperty(*object, "missing");
  EXPECT_EQ(Util::FindProperty(static_cast<const Por::View::Unit&>(*object), "b"), nullptr);
  EXPECT_TRUE(
      Util::AreUnitsEqual(*object, *Obj("a", SDWord(5), "c", WithTrait(Str(u"s"), "T", Nil()))));
}

TEST(ConstDataAccessorTest, TraitsAreAddedToUnitsOfAnyType) {
  UnitPtr unit = QWord(5);
  Util::AddTrait(*unit, "Is", Str(u"C"), Factory());
  Util::AddNilTrait(*unit, "PrimaryKey", Factory());
  Util::AddNilTrait(*unit, "PrimaryKey", Factory());  // equal: no second trait
  // The expected unit gets its traits in the opposite order, so the comparison holds only if the
  // order of adding does not matter.
  EXPECT_TRUE(Util::AreUnitsEqual(
      *unit, *WithTrait(WithTrait(QWord(5), "PrimaryKey", Nil()), "Is", Str(u"C"))));
  size_t count = 0;
  auto counter =
      Por::MakeItemProcessor<const Por::View::Trait>([&](const Por::View::Trait&) { ++count; });
  unit->GetTraits().ForEach(counter);
  EXPECT_EQ(count, 2u);
}

TEST(ConstDataAccessorTest, MembersAreFoundInCompositesAndKeyValueArrays) {
  // Two shapes of lookup: `range` is a composite whose property From is found by name, while
  // `list` is an array whose element has To as its "first", so the lookup gives its "second", 5.
  const UnitPtr tree = Obj("range", Obj("From", SDWord(1)), "list",
                           Arr(Obj("first", Str(u"To"), "second", SDWord(5))));
  const Util::ConstDataAccessor root(tree.get());

  const Util::ConstDataAccessor from = root["range"]["From"];
  ASSERT_NE(from.TryGet(), nullptr);
  EXPECT_TRUE(Util::AreUnitsEqual(from.Get(), *SDWord(1)));
  EXPECT_TRUE(Util::AreUnitsEqual(root["list"]["To"].Get(), *SDWord(5)));
  EXPECT_STREQ(from.GetMissingName().GetText(), "");
}

TEST(ConstDataAccessorTest, AMissingMemberIsReportedWithItsNameWhenTheUnitIsTakenOut) {
  const UnitPtr tree = Obj("a", Obj("b", Nil()));
  const Util::ConstDataAccessor root(tree.get());

  // The member a is found but has no x, so x is recorded; asking for y then returns the same empty
  // accessor, and y does not appear in the error.
  const Util::ConstDataAccessor missing = root["a"]["x"]["y"];
  EXPECT_EQ(missing.TryGet(), nullptr);
  EXPECT_STREQ(missing.GetMissingName().GetText(), "x") << "the first missing name is kept";

  const Caught caught = CatchError([&] { missing.Get(); });
  ASSERT_TRUE(caught.thrown);
  EXPECT_TRUE(caught.moduleError);
  EXPECT_EQ(caught.error.GetCode(), 0x00FA0020u);
  EXPECT_TRUE(HasTag(caught.error, "common/por/const_data_accessor", "EnsureUnitIsValid", 125));
  EXPECT_EQ(caught.error.GetMessage(),
            Common::FormatLocalizedMessage(Catalogue::kMissingMember, {u"x"}));

  EXPECT_NO_THROW(Util::EnsureUnitIsValid(root["a"]));
  // With no unit and no name asked for, Get still has to throw rather than dereference null.
  EXPECT_TRUE(CatchError([] { Util::ConstDataAccessor(nullptr).Get(); }).thrown);
}

TEST(ConstDataAccessorTest, AnAccessorThatKnowsItsRootPrintsItInTheError) {
  const UnitPtr tree = Obj("a", SDWord(1));
  // The same tree is given twice: as the root to print and as the unit where the lookup starts.
  const Util::ConstDataAccessor root(*tree, tree.get());

  const Caught caught = CatchError([&] { root["b"].Get(); });
  ASSERT_TRUE(caught.thrown);
  EXPECT_TRUE(caught.moduleError);
  EXPECT_EQ(caught.error.GetCode(), 0x00FA0020u);
  EXPECT_TRUE(HasTag(caught.error, "common/por/const_data_accessor", "EnsureUnitIsValid", 122));
  const Common::String printed = u"Root (Composite)\n  a (i) = 1\n";
  EXPECT_EQ(caught.error.GetMessage(),
            Common::FormatLocalizedMessage(Catalogue::kMissingMemberInTree, {u"b", printed}));
  // The comparison above takes its expected text from the same catalogue entry, so it could pass
  // even if that entry left out the tree. This search pins the wording in front of the printed
  // root.
  EXPECT_NE(caught.error.GetMessage().find(u"Unit: " + printed), Common::String::npos);
}

}  // namespace
