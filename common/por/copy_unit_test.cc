/*
 * Copies units with CopyUnit and checks that each copy is a separate tree equal to its source. The
 * copies are made through Factory(), except in the failure test, where FailingFactory first counts
 * the requests of one whole copy and then repeats that copy, throwing at a later request each
 * time. Independence is tested by editing the copy and comparing the source with a newly built
 * tree.
 */
#include "common/por/copy_unit.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/por/algorithm_test_support.h"
#include "common/por/const_data_accessor.h"
#include "common/por/equality.h"
#include "common/por/forwarding_factory_test_support.h"
#include "common/por/value_getter.h"
#include "common/por/value_type_index.h"

namespace {

using namespace Por::Testing;
using Por::UnitPtr;

// Forwards to the in-memory factory and throws at the call numbered
// `failAt` (1-based; 0 never fails), as a host factory out of memory would.
class FailingFactory final : public Por::Testing::ForwardingFactory {
 public:
  explicit FailingFactory(int failAt) : failAt_(failAt) {}
  int calls = 0;

 private:
  Por::Construction::UnitFactory& Next() override {
    // The count rises before the comparison, so failAt 1 throws on the first request, while 0 is
    // never reached and leaves a pure counter.
    if (++calls == failAt_) throw std::runtime_error("factory failure");
    return Factory();
  }
  int failAt_;
};

TEST(CopyUnitTest, CopiesEveryTypeWithItsTraits) {
  std::vector<UnitPtr> sources = OneOfEachType();
  for (size_t index = 0; index < sources.size(); ++index) {
    SCOPED_TRACE(index);
    // B is added before A, against name order, and A holds an array, so a trait's unit has to be
    // copied as a subtree of its own.
    UnitPtr source =
        WithTrait(WithTrait(std::move(sources[index]), "B", SDWord(2)), "A", Arr(Str(u"t")));
    UnitPtr copy = Por::Util::CopyUnit(*source, Factory());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy.get(), source.get());
    // The position in OneOfEachType serves as the expected type index, so that list must stay in
    // type-index order.
    EXPECT_EQ(Por::Util::GetValueTypeIndex(*copy), index);
    EXPECT_TRUE(Por::Util::AreUnitsEqual(*copy, *source));
  }
}

std::vector<std::string> Names(const Por::View::Unit& unit) {
  std::vector<std::string> names;
  // A unit that is not a composite yields an empty list, since the generic handler does nothing
  // for other value types.
  Por::View::Dispatch(unit, [&](const auto& value) {
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, Por::View::CompositeValue>) {
      auto collect = Por::MakeItemProcessor<const Por::View::Property>(
          [&](const Por::View::Property& property) {
            names.push_back(property.GetName().GetText());
          });
      value.ForEach(collect);
    }
  });
  return names;
}

TEST(CopyUnitTest, CopiesDeeplyKeepingOrderAndSharingNothing) {
  UnitPtr source = Obj("a", SDWord(1), "b", WithTrait(Arr(Str(u"x"), Str(u"y")), "T", Nil()));
  UnitPtr copy = Por::Util::CopyUnit(*source, Factory());

  ASSERT_TRUE(Por::Util::AreUnitsEqual(*copy, *source));
  EXPECT_EQ(Names(*copy), (std::vector<std::string>{"a", "b"}));
  const Por::View::Unit& copiedArray =
      Por::Util::FindProperty(static_cast<const Por::View::Unit&>(*copy), "b")->GetUnit();
  EXPECT_EQ(Por::Util::GetStringOr(*Por::Util::GetArrayElement(copiedArray, 0), u""), u"x");
  EXPECT_EQ(Por::Util::GetStringOr(*Por::Util::GetArrayElement(copiedArray, 1), u""), u"y");

  // Changing the copy leaves the source as it was.
  Por::Construction::Unit& b = Por::Util::FindProperty(*copy, "b")->GetUnit();
  Por::Util::AppendArrayElement(b, Str(u"z"));
  Por::Util::AddNilTrait(b, "U", Factory());
  Por::Util::DeleteProperty(*copy, "a");
  // By now the copy's "b" has a third element and a second trait, and its "a" is gone; anything
  // shared would show up here.
  EXPECT_TRUE(Por::Util::AreUnitsEqual(
      *source, *Obj("a", SDWord(1), "b", WithTrait(Arr(Str(u"x"), Str(u"y")), "T", Nil()))));
}

TEST(CopyUnitTest, ANilUnitWithATraitCopiesToANilUnitWithAnEqualTrait) {
  UnitPtr source = WithTrait(Nil(), "PrimaryKey", Nil());
  UnitPtr copy = Por::Util::CopyUnit(*source, Factory());
  EXPECT_EQ(Por::Util::GetValueTypeIndex(*copy), Por::kNilIndex);
  // Inclusion is one-way, so both directions are needed to rule out an extra trait on either side.
  EXPECT_TRUE(Por::Util::AreTraitsIncluded(*source, *copy));
  EXPECT_TRUE(Por::Util::AreTraitsIncluded(*copy, *source));
}

TEST(CopyUnitTest, AFactoryFailureAtAnyStepPropagatesAndLeaksNothing) {
  UnitPtr source = WithTrait(Obj("a", Arr(SDWord(1), WithTrait(Str(u"x"), "T", Nil())), "b", Nil()),
                             "Is", Str(u"C"));
  FailingFactory counter(0);
  Por::Util::CopyUnit(*source, counter);
  // The tree has seven units, two properties and two traits, eleven requests at one each; the
  // check keeps the loop below from passing with little to do.
  ASSERT_GT(counter.calls, 5);
  for (int failAt = 1; failAt <= counter.calls; ++failAt) {
    SCOPED_TRACE(failAt);
    FailingFactory failing(failAt);
    EXPECT_THROW(Por::Util::CopyUnit(*source, failing), std::runtime_error);
  }
}

}  // namespace
