/*
 * Checks that wrappers hand back the parts they were given, fail with a distinct tag for each
 * missing part, and share their tree when copied. Identity is tested by comparing addresses and
 * content by comparing units, which separates sharing a tree from copying it. The failure cases
 * are rows of a table, each building a wrapper without some part and running one action on it.
 */
#include "common/por/plain_object.h"

#include <gtest/gtest.h>

#include "catalogue/message_ids.h"
#include "common/localized_error.h"
#include "common/por/algorithm_test_support.h"
#include "common/por/equality.h"

namespace {

using namespace Por::Testing;

// Its methods do nothing, as the test only compares the handler's address.
class RecordingHandler final : public Por::ErrorHandler {
 public:
  void PropertyNotFound(const Por::PropertyName&) override {}
  void PropertyTypeMismatch(const Por::PropertyName&, Por::ValueTypeIndex,
                            Por::ValueTypeIndex) override {}
  void PropertyProcessingError(const Por::PropertyName&, const Common::Error&) override {}
};

const Por::View::Unit& TheDefault() {
  // Built on the first call and kept until the process ends, so the returned reference stays valid
  // and its address can be compared between calls.
  static const Por::UnitPtr unit = Obj("d", Nil());
  return *unit;
}

// An object class with a default value, as operation definitions are.
class WithDefault final : public Por::BaseObject {
 public:
  explicit WithDefault(const Por::PlainObject& plain) : BaseObject(plain) {
    // Set in the body because the base constructor has just copied the source of `plain`, which is
    // null there.
    SetDefaultValueSource(&TheDefault);
  }
};

TEST(PlainObjectTest, AccessorsAnswerTheFactoryBranchAndHandler) {
  Por::UnitPtr unit = Obj("a", SDWord(1));
  // Taken before the move, as `unit` no longer owns the tree afterwards.
  Por::Construction::Unit* raw = unit.get();
  RecordingHandler handler;
  Por::PlainObject plain(std::move(unit), &Factory(), &handler);

  EXPECT_EQ(&plain.Factory(), &Factory());
  EXPECT_EQ(&plain.Branch(), raw);
  EXPECT_EQ(&plain.Handler(), &handler);
}

TEST(PlainObjectTest, ANullHandlerChoosesTheThrowingHandler) {
  Por::PlainObject plain(Nil(), &Factory(), nullptr);
  EXPECT_EQ(&plain.Handler(), &Por::GetThrowingErrorHandler());
}

// One failing call: which parts the object gets, the action to run, and the tag and message
// expected.
struct FailureCase {
  const char* description;
  bool withUnit;
  bool withFactory;
  const char* function;
  uint32_t line;
  uint32_t messageId;
  std::function<void(const Por::BaseObject&)> action;
};

TEST(PlainObjectTest, MissingPartsFailWithTheirOwnTags) {
  // The third row leaves out both parts, so its "Factory" tag proves which one ToUnit checks
  // first; the fourth supplies the factory and so gets as far as the branch.
  const std::vector<FailureCase> cases = {
      {"Factory without a factory", true, false, "Factory", 245, Catalogue::kObjectWithoutFactory,
       [](const Por::BaseObject& object) { object.Factory(); }},
      {"Branch without a unit", false, true, "Branch", 252, Catalogue::kObjectWithoutUnit,
       [](const Por::BaseObject& object) { object.Branch(); }},
      {"ToUnit looks at the factory before the branch", false, false, "Factory", 245,
       Catalogue::kObjectWithoutFactory, [](const Por::BaseObject& object) { object.ToUnit(); }},
      {"ToUnit without a unit", false, true, "Branch", 252, Catalogue::kObjectWithoutUnit,
       [](const Por::BaseObject& object) { object.ToUnit(); }},
      {"DefaultValue without a source", true, true, "DefaultValue", 330,
       Catalogue::kObjectWithoutDefaultValue,
       [](const Por::BaseObject& object) { object.DefaultValue(); }},
  };
  for (const FailureCase& row : cases) {
    SCOPED_TRACE(row.description);
    // A row without a unit passes an empty handle, which differs from a nil unit: Nil() gives the
    // wrapper a real branch.
    Por::PlainObject plain(row.withUnit ? Nil() : nullptr, row.withFactory ? &Factory() : nullptr,
                           nullptr);
    Por::BaseObject object(plain);
    Caught caught = CatchError([&] { row.action(object); });
    ASSERT_TRUE(caught.thrown);
    // These failures are plain Common::Error objects, not the module errors that path handling
    // throws.
    EXPECT_FALSE(caught.moduleError);
    EXPECT_EQ(caught.error.GetCode(), 0x00FA0001u);
    EXPECT_TRUE(HasTag(caught.error, "common/por/plain_object", row.function, row.line));
    EXPECT_EQ(caught.error.GetMessage(), Common::FormatLocalizedMessage(row.messageId, {}));
  }
}

TEST(PlainObjectTest, ToUnitCopiesTheBranchDeeply) {
  Por::PlainObject plain(WithTrait(Obj("a", Arr(SDWord(1), SDWord(2))), "Is", Str(u"C")),
                         &Factory(), nullptr);
  Por::BaseObject object(plain);

  Por::UnitPtr copy = object.ToUnit();

  ASSERT_NE(copy, nullptr);
  // Equal content alone would also hold if the branch itself were returned, so the addresses must
  // differ.
  EXPECT_NE(copy.get(), &object.Branch());
  EXPECT_TRUE(Por::Util::AreUnitsEqual(*copy, object.Branch()));
}

TEST(PlainObjectTest, BaseObjectsAndTheirCopiesShareTheTree) {
  auto plain = std::make_unique<Por::PlainObject>(Obj("a", SDWord(1)), &Factory(), nullptr);
  Por::Construction::Unit* tree = &plain->Branch();
  auto object = std::make_unique<Por::BaseObject>(*plain);
  plain.reset();  // the tree lives on in `object`
  Por::BaseObject copy(*object);
  // From here `copy` holds the only share, so the checks below would read a destroyed tree if
  // copying had taken just the branch pointer.
  object.reset();

  EXPECT_EQ(&copy.Branch(), tree);
  EXPECT_TRUE(Por::Util::AreUnitsEqual(copy.Branch(), *Obj("a", SDWord(1))));
}

TEST(PlainObjectTest, DefaultValueComesFromTheClassSource) {
  Por::PlainObject plain(Nil(), &Factory(), nullptr);
  WithDefault object(plain);
  EXPECT_EQ(&object.DefaultValue(), &TheDefault());
  // Copying as a plain BaseObject drops the derived type, but the source is a function pointer
  // held in the base part, so it comes along.
  Por::BaseObject copy(object);
  EXPECT_EQ(&copy.DefaultValue(), &TheDefault()) << "copies keep the source";
}

}  // namespace
