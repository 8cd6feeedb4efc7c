/*
 * Runs the operation classes through one table whose rows pair a class's static name and
 * declaration with a function that makes an object and the text its default unit prints as. Most
 * checks are loops over that table, so a class gains their coverage by gaining a row. The
 * parameterized tests repeat construction, handler and copying checks for the factory kinds; the
 * rest cover shared default values, virtual table slots, property names, the registered
 * declarations and a factory that throws partway. The construction context is shared by the whole
 * process, so the test that changes an entry there puts the entry back.
 */
#include "dml/operation_definitions.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/por/algorithm_test_support.h"
#include "common/por/composite_value.h"
#include "common/por/const_data_accessor.h"
#include "common/por/equality.h"
#include "common/por/forwarding_factory_test_support.h"
#include "common/por/item_processor.h"
#include "common/por/property.h"
#include "common/por/unit_printer.h"
#include "dml/construction_dynamic_context.h"
#include "tests/support/vtable_slot_test_support.h"

namespace {

using namespace Por::Testing;
using namespace Dml::Operation;
using Por::Construction::UnitFactory;

// One row per class with the concrete type erased: `make` hands the object out as a Definition, so
// a single loop can run over all the classes.
struct OperationClass {
  const char* name;
  // Points at the class's static name, so no string is copied into the row.
  const Common::String* className;
  // The class's own static function, kept so that the entry in the construction context can be
  // compared with it by address.
  Declaration declare;
  std::function<std::unique_ptr<Definition>(UnitFactory&, Por::ErrorHandler*)> make;
  // The default unit as the unit printer writes it.
  const char* printed;
};

// Fills a row from the type alone. The lambda needs no capture because C is fixed by the template
// argument, and its unique_ptr<C> converts to the unique_ptr<Definition> that `make` returns, so C
// must be Definition or derive from it.
template <class C>
OperationClass Class(const char* name, const char* printed) {
  return {name, &C::kClassName, &C::Declare,
          [](UnitFactory& factory, Por::ErrorHandler* handler) {
            return std::make_unique<C>(factory, handler);
          },
          printed};
}

// Traits of one name are kept in the order of their units, so the two "Is"
// traits appear in the order of the class names.
const std::vector<OperationClass>& Classes() {
  // Built on the first call and shared from then on. The number of rows matters as well as their
  // content: it is compared with the size of the construction context, so a class registered there
  // needs a row here.
  static const std::vector<OperationClass> classes = {
      Class<Definition>("Definition", R"(Root (Composite)
  [Is (Common::String) = Dml::Operation::Definition]
  ID (Common::Guid) = 00000000-0000-0000-0000-000000000000
    [Nil (NIL)]
    [PrimaryKey (NIL)]
)"),
      Class<CreateObject>("CreateObject", R"(Root (Composite)
  [Is (Common::String) = Dml::Operation::CreateObject]
  [Is (Common::String) = Dml::Operation::Definition]
  ID (Common::Guid) = 00000000-0000-0000-0000-000000000000
    [Nil (NIL)]
    [PrimaryKey (NIL)]
  Object (NIL)
    [Nil (NIL)]
)"),
      Class<UpdateObject>("UpdateObject", R"(Root (Composite)
  [Is (Common::String) = Dml::Operation::Definition]
  [Is (Common::String) = Dml::Operation::UpdateObject]
  ID (Common::Guid) = 00000000-0000-0000-0000-000000000000
    [Nil (NIL)]
    [PrimaryKey (NIL)]
  Key (NIL)
    [Nil (NIL)]
  Patch (NIL)
    [Nil (NIL)]
)"),
      Class<DeleteObject>("DeleteObject", R"(Root (Composite)
  [Is (Common::String) = Dml::Operation::Definition]
  [Is (Common::String) = Dml::Operation::DeleteObject]
  ID (Common::Guid) = 00000000-0000-0000-0000-000000000000
    [Nil (NIL)]
    [PrimaryKey (NIL)]
  Key (NIL)
    [Nil (NIL)]
)"),
      Class<UpdateByPattern>("UpdateByPattern", R"(Root (Composite)
  [Is (Common::String) = Dml::Operation::Definition]
  [Is (Common::String) = Dml::Operation::UpdateByPattern]
  ID (Common::Guid) = 00000000-0000-0000-0000-000000000000
    [Nil (NIL)]
    [PrimaryKey (NIL)]
  Patch (NIL)
    [Nil (NIL)]
  Pattern (NIL)
    [Nil (NIL)]
)"),
      Class<DeleteByPattern>("DeleteByPattern", R"(Root (Composite)
  [Is (Common::String) = Dml::Operation::Definition]
  [Is (Common::String) = Dml::Operation::DeleteByPattern]
  ID (Common::Guid) = 00000000-0000-0000-0000-000000000000
    [Nil (NIL)]
    [PrimaryKey (NIL)]
  Options (NIL)
    [Nil (NIL)]
  Pattern (NIL)
    [Nil (NIL)]
)"),
      Class<StoreOrUpdate>("StoreOrUpdate", R"(Root (Composite)
  [Is (Common::String) = Dml::Operation::Definition]
  [Is (Common::String) = Dml::Operation::StoreOrUpdate]
  ID (Common::Guid) = 00000000-0000-0000-0000-000000000000
    [Nil (NIL)]
    [PrimaryKey (NIL)]
  Object (NIL)
    [Nil (NIL)]
)"),
      Class<StoreOrConsolidate>("StoreOrConsolidate", R"(Root (Composite)
  [Is (Common::String) = Dml::Operation::Definition]
  [Is (Common::String) = Dml::Operation::StoreOrConsolidate]
  ID (Common::Guid) = 00000000-0000-0000-0000-000000000000
    [Nil (NIL)]
    [PrimaryKey (NIL)]
  Object (NIL)
    [Nil (NIL)]
)"),
      Class<CreateIfNotExist>("CreateIfNotExist", R"(Root (Composite)
  [Is (Common::String) = Dml::Operation::CreateIfNotExist]
  [Is (Common::String) = Dml::Operation::Definition]
  ID (Common::Guid) = 00000000-0000-0000-0000-000000000000
    [Nil (NIL)]
    [PrimaryKey (NIL)]
  Object (NIL)
    [Nil (NIL)]
)"),
      Class<ConsolidateIfExists>("ConsolidateIfExists", R"(Root (Composite)
  [Is (Common::String) = Dml::Operation::ConsolidateIfExists]
  [Is (Common::String) = Dml::Operation::Definition]
  ID (Common::Guid) = 00000000-0000-0000-0000-000000000000
    [Nil (NIL)]
    [PrimaryKey (NIL)]
  Object (NIL)
    [Nil (NIL)]
)"),
      Class<BatchOperation>("BatchOperation", R"(Root (Composite)
  [Is (Common::String) = Dml::Operation::BatchOperation]
  [Is (Common::String) = Dml::Operation::Definition]
  ID (Common::Guid) = 00000000-0000-0000-0000-000000000000
    [Nil (NIL)]
    [PrimaryKey (NIL)]
  Operations (Array)
    [Nil (NIL)]
)"),
  };
  return classes;
}

// Gives the test a handler with an address of its own. The overrides are empty because the only
// question asked is which handler an object holds.
class RecordingHandler final : public Por::ErrorHandler {
 public:
  void PropertyNotFound(const Por::PropertyName&) override {}
  void PropertyTypeMismatch(const Por::PropertyName&, Por::ValueTypeIndex,
                            Por::ValueTypeIndex) override {}
  void PropertyProcessingError(const Por::PropertyName&, const Common::Error&) override {}
};

// Adds nothing to the parameter it carries; the tests turn the kind into a factory with FactoryOf.
class OperationUnitTest : public testing::TestWithParam<FactoryKind> {};

TEST_P(OperationUnitTest, EachClassBuildsItsDefaultUnitWithTheGivenFactory) {
  UnitFactory& factory = FactoryOf(GetParam());
  for (const OperationClass& row : Classes()) {
    SCOPED_TRACE(row.name);
    const std::unique_ptr<Definition> object = row.make(factory, nullptr);

    EXPECT_EQ(Por::Util::PrintUnitToString(object->Branch()), row.printed);
    // Compares addresses, not values: the object refers to the caller's factory itself.
    EXPECT_EQ(&object->Factory(), &factory);
    EXPECT_EQ(&object->Handler(), &Por::GetThrowingErrorHandler())
        << "a null handler chooses the throwing one";
    EXPECT_EQ(Por::Util::PrintUnitToString(*object->ToUnit()), row.printed);
  }
}

TEST_P(OperationUnitTest, TheGivenHandlerIsKept) {
  RecordingHandler handler;
  for (const OperationClass& row : Classes()) {
    SCOPED_TRACE(row.name);
    // The object is a temporary that dies at the end of this statement. The pointer compared is
    // that of `handler`, which outlives it.
    EXPECT_EQ(&row.make(FactoryOf(GetParam()), &handler)->Handler(), &handler);
  }
}

TEST_P(OperationUnitTest, ToUnitIsACopyThatCanChangeAlone) {
  UnitFactory& factory = FactoryOf(GetParam());
  for (const OperationClass& row : Classes()) {
    SCOPED_TRACE(row.name);
    const std::unique_ptr<Definition> object = row.make(factory, nullptr);
    Por::UnitPtr copy = object->ToUnit();
    // Fatal, because the edits below would otherwise change the object's own branch.
    ASSERT_NE(copy.get(), &object->Branch());

    // One edit of each sort: a property is added, a trait is added and the ID is removed. A
    // property or trait list still shared with the original would show up in one of the prints
    // below.
    Por::Util::AddPropertyWithUnit(*copy, "Extra", factory.CreateSDWord(1), factory);
    Por::Util::AddNilTrait(*copy, "Is", factory);
    Por::Construction::Get<Por::Construction::CompositeValue>(*copy).Remove(kIdName);

    EXPECT_EQ(Por::Util::PrintUnitToString(object->Branch()), row.printed);
    // The default unit is shared by the objects of a class, so an edit that leaked into it would
    // spread to objects made later.
    EXPECT_EQ(Por::Util::PrintUnitToString(object->DefaultValue()), row.printed);
    EXPECT_EQ(Por::Util::PrintUnitToString(*object->ToUnit()), row.printed);
  }
}

// The last argument turns each kind into part of the test's name, so NameOf must give distinct
// names made of characters googletest accepts.
INSTANTIATE_TEST_SUITE_P(Factories, OperationUnitTest, testing::ValuesIn(kFactoryKinds),
                         [](const auto& info) { return NameOf(info.param); });

TEST(OperationDefaultValueTest, IsTheClassDefaultSharedByEveryObjectOfTheClass) {
  std::vector<const Por::View::Unit*> seen;
  for (const OperationClass& row : Classes()) {
    SCOPED_TRACE(row.name);
    const std::unique_ptr<Definition> first = row.make(HostFactory(), nullptr);
    // Made with another factory than `first`, so that the equal addresses below show a default
    // unit that does not depend on the factory an object was given.
    const std::unique_ptr<Definition> second =
        row.make(Por::Construction::GetSharedUnitFactory(), nullptr);
    const Por::View::Unit& unit = first->DefaultValue();

    EXPECT_EQ(Por::Util::PrintUnitToString(unit), row.printed);
    EXPECT_EQ(&second->DefaultValue(), &unit);
    // A sliced copy keeps the default-value source of the object's class.
    EXPECT_EQ(&Por::BaseObject(*first).DefaultValue(), &unit);
    // Compares the unit with those of the rows before it: none for the first row, ten for the
    // eleventh, 55 comparisons in all.
    for (const Por::View::Unit* other : seen)
      EXPECT_NE(other, &unit) << "one default unit per class";
    // Outlasts the two objects of this pass; the stored pointers are only compared, never read
    // through.
    seen.push_back(&unit);
  }
}

// A host reaches the operations through the slots of Por::BaseObject: the
// destructor pair, ToUnit, DefaultValue.
TEST(OperationDefaultValueTest, ToUnitAndDefaultValueSitInTheirSlots) {
  for (const OperationClass& row : Classes()) {
    SCOPED_TRACE(row.name);
    const std::unique_ptr<Definition> object =
        row.make(Por::Construction::GetSharedUnitFactory(), nullptr);
    const Por::BaseObject* base = object.get();

    // Slots count from 1, so the destructor pair takes 1 and 2, ToUnit is 3 and DefaultValue 4. A
    // virtual function inserted ahead of them would shift these numbers for a host that calls by
    // slot. A UnitPtr comes back through memory the caller supplies, hence the separate helper.
    const Por::UnitPtr copy = Testing::CallMemoryResultSlot<Por::UnitPtr>(base, 3);
    EXPECT_EQ(Por::Util::PrintUnitToString(*copy), row.printed);
    // DefaultValue returns a reference, which arrives as a plain address, so the slot can be
    // called as if it returned a pointer.
    EXPECT_EQ(Testing::CallSlot<const Por::View::Unit*>(base, 4), &object->DefaultValue());
  }
}

TEST(OperationNamesTest, UnitNamesReferToLiteralsAndAreNeverCopied) {
  const DeleteByPattern object(Por::Construction::GetSharedUnitFactory(), nullptr);
  std::vector<std::string> names;
  auto collect =
      Por::MakeItemProcessor<const Por::View::Property>([&](const Por::View::Property& property) {
        names.emplace_back(property.GetName().GetText());
        EXPECT_FALSE(property.GetName().OwnsText()) << names.back();
        // The hash travels with the name, so recomputing it from the text shows that the two
        // belong together.
        EXPECT_EQ(property.GetName().GetHash(), Por::NameHash(names.back().c_str()));
      });
  // The `Is` traits are not part of this walk, so the list holds the inherited ID and the class's
  // own two properties.
  Por::View::Get<Por::View::CompositeValue>(object.Branch()).ForEach(collect);

  EXPECT_EQ(names, (std::vector<std::string>{"ID", "Options", "Pattern"}));
}

TEST(ConstructionDynamicContextTest, HoldsTheElevenClassesWithTheirDeclarations) {
  const ConstructionDynamicContext& context = GetConstructionDynamicContext();
  // Equal sizes together with a successful find for each distinct row name mean that the context
  // holds these classes and no others.
  ASSERT_EQ(context.size(), Classes().size());
  for (const OperationClass& row : Classes()) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(*row.className,
              u"Dml::Operation::" + Common::String(row.name, row.name + strlen(row.name)));
    const auto found = context.find(*row.className);
    ASSERT_NE(found, context.end());
    EXPECT_EQ(found->second, row.declare);

    // The registered declaration builds the class's default unit.
    Por::Util::UnitBuilderRef builder =
        Por::Util::MakeUnitBuilder(Por::Construction::GetSharedUnitFactory());
    // The declaration adds its properties to the composite just opened and returns the builder, so
    // End can close that composite before TakeResult hands over the unit.
    found->second(builder.BeginComposite()).End();
    EXPECT_EQ(Por::Util::PrintUnitToString(*builder.TakeResult()), row.printed);
  }
}

// Fits the Declaration signature while adding nothing, which gives the next test a function with
// an address different from DeleteObject::Declare.
const Por::Util::UnitBuilderRef& DeclareNothing(const Por::Util::UnitBuilderRef& builder) {
  return builder;
}

TEST(ConstructionDynamicContextTest, RegisteringANameAgainReplacesItsFunction) {
  RegisterDeclaration(DeleteObject::kClassName, &DeclareNothing);
  EXPECT_EQ(GetConstructionDynamicContext().at(DeleteObject::kClassName), &DeclareNothing);
  // An unchanged size shows that the entry was replaced, not added beside the old one.
  EXPECT_EQ(GetConstructionDynamicContext().size(), Classes().size());

  // Puts the class's own function back for the other tests of the process, one of which expects
  // it. The checks above are not fatal, so a mismatch there still reaches this line.
  RegisterDeclaration(DeleteObject::kClassName, &DeleteObject::Declare);
  EXPECT_EQ(GetConstructionDynamicContext().at(DeleteObject::kClassName), &DeleteObject::Declare);
}

// Forwards to the shared in-memory factory and throws on creation number
// `failAt` (counted from 1).
class FailingFactory final : public Por::Testing::ForwardingFactory {
 public:
  explicit FailingFactory(int failAt) : failAt_(failAt) {}

 private:
  UnitFactory& Next() override {
    // Counts before comparing, so a `failAt` of 1 throws on the first call. Only that one call
    // throws; later ones are forwarded again.
    if (++calls_ == failAt_)
      throw Common::Error(0x00FA7001, Common::MakeLineTag("dml/test", "Next", 1));
    return Por::Construction::GetSharedUnitFactory();
  }

  int failAt_;
  int calls_ = 0;
};

// Under the leak checker, this also shows that a failed construction leaves
// nothing behind.
TEST(OperationConstructionTest, AFactoryFailurePassesOutOfTheConstructor) {
  for (const OperationClass& row : Classes()) {
    SCOPED_TRACE(row.name);
    // Moves the failure one creation later on each pass until a construction finishes without
    // meeting it. A class that needs n creations throws on passes 1 to n and succeeds on pass n +
    // 1.
    for (int failAt = 1;; ++failAt) {
      SCOPED_TRACE(failAt);
      // A new factory for each pass, so that its count starts from zero.
      FailingFactory factory(failAt);
      std::unique_ptr<Definition> object;
      Caught caught = CatchError([&] { object = row.make(factory, nullptr); });
      if (!caught.thrown) {
        EXPECT_EQ(Por::Util::PrintUnitToString(object->Branch()), row.printed);
        // A plain Definition takes five units: the composite, its `Is` trait, the ID and the ID's
        // two traits. Passes 1 to 5 must therefore throw, and 6 is the earliest that can succeed.
        EXPECT_GT(failAt, 5) << "the composite, its trait and the ID with its traits at least";
        break;
      }
      EXPECT_EQ(caught.error.GetCode(), 0x00FA7001u);
      // Ends the otherwise unbounded loop at pass 100 if construction keeps throwing.
      ASSERT_LT(failAt, 100);
    }
  }
}

}  // namespace
