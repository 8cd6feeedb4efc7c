#include "host/services/owned_copy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/por/array_value.h"
#include "common/por/composite_value.h"
#include "common/por/in_memory_unit_factory.h"
#include "common/por/item_processor.h"
#include "common/por/property.h"
#include "common/por/trait.h"
#include "common/por/traits.h"
#include "common/por/unit_visitor_adaptor.h"
#include "common/por/value.h"
#include "host/por/host_unit_compare.h"
#include "host/por/host_unit_factory.h"

namespace {

constexpr char kFile[] = "host/services/owned_copy_test";

// Every name in `unit`'s tree, traits included.
void CollectNames(const Por::View::Unit& unit, std::vector<const Por::PropertyName*>& names) {
  // Puts down a trait's name before the names inside its unit, and traits before properties and
  // elements. Equal trees therefore give lists that match index by index. The pointers lead into
  // the tree, which must outlive the list.
  auto trait = Por::MakeItemProcessor<const Por::View::Trait>([&](const Por::View::Trait& t) {
    names.push_back(&t.GetName());
    CollectNames(t.GetUnit(), names);
  });
  unit.GetTraits().ForEach(trait);
  if (const auto* composite = Por::View::GetIf<Por::View::CompositeValue>(unit)) {
    auto property =
        Por::MakeItemProcessor<const Por::View::Property>([&](const Por::View::Property& p) {
          names.push_back(&p.GetName());
          CollectNames(p.GetUnit(), names);
        });
    composite->ForEach(property);
  }
  if (const auto* array = Por::View::GetIf<Por::View::ArrayValue>(unit)) {
    // Elements have no names themselves, but their traits and contents may.
    auto element = Por::MakeItemProcessor<const Por::View::Unit>(
        [&](const Por::View::Unit& e) { CollectNames(e, names); });
    array->ForEach(element);
  }
}

// A tree of the add-on's units whose names all refer to literals.
Por::UnitPtr LiteralNamedTree(Por::Construction::UnitFactory& f, const Common::Error& error) {
  Por::UnitPtr array = f.CreateArray();
  Por::UnitPtr element = f.CreateQWord(1);
  // Gives the array a name to find below it, so a copy that skipped the traits of elements would
  // be noticed.
  element->GetTraits().Add(f.CreateTrait("InArray", f.CreateNil()));
  Por::Construction::GetIf<Por::Construction::ArrayValue>(*array)->PushBack(std::move(element));
  Por::UnitPtr root = f.CreateComposite();
  auto& composite = *Por::Construction::GetIf<Por::Construction::CompositeValue>(*root);
  composite.Set(f.CreateProperty("List", std::move(array)));
  composite.Set(f.CreateProperty("Failure", f.CreateError(error)));
  composite.Set(f.CreateProperty("Text", f.CreateString(u"text", 4)));
  root->GetTraits().Add(f.CreateTrait("Is", f.CreateString(u"Class", 5)));
  return root;
}

TEST(OwnedCopyTest, CopyIsEqualAndOwnsEveryName) {
  Common::Error error(0x00FA0010, "outer", Common::MakeLineTag(kFile, "Test", 1));
  error.SetCause(Common::Error(0x00FA0011, u"inner", Common::MakeLineTag(kFile, "Test", 2)));
  const Por::UnitPtr source = LiteralNamedTree(Por::Construction::GetSharedUnitFactory(), error);

  const Por::UnitPtr copy = HostServices::CopyOwned(*source, PorHost::GetHostUnitFactory());

  EXPECT_TRUE(PorHost::AreUnitsEqual(*copy, *source));
  std::vector<const Por::PropertyName*> sourceNames;
  std::vector<const Por::PropertyName*> copyNames;
  CollectNames(*source, sourceNames);
  CollectNames(*copy, copyNames);
  ASSERT_EQ(copyNames.size(), sourceNames.size());
  ASSERT_EQ(copyNames.size(), 5u);
  for (size_t i = 0; i < copyNames.size(); ++i) {
    SCOPED_TRACE(sourceNames[i]->GetText());
    EXPECT_FALSE(sourceNames[i]->OwnsText()) << "the source refers to literals";
    EXPECT_TRUE(copyNames[i]->OwnsText());
    EXPECT_STREQ(copyNames[i]->GetText(), sourceNames[i]->GetText());
  }
  // The error unit holds the rebuilt chain, whose tags name no file of the
  // source's module.
  const Common::Error* failure = nullptr;
  auto find = Por::MakeItemProcessor<const Por::View::Property>([&](const Por::View::Property& p) {
    failure = &Por::View::GetIf<Por::View::ComplexValue<Common::Error>>(p.GetUnit())->Get();
  });
  ASSERT_TRUE(Por::View::GetIf<Por::View::CompositeValue>(*copy)->Find("Failure", find));
  ASSERT_TRUE(failure->IsFailure());
  EXPECT_EQ(failure->GetNode()->tag.file, nullptr);
  EXPECT_EQ(failure->GetCause().GetNode()->tag.file, nullptr);
}

TEST(OwnedCopyTest, ErrorsAreRebuiltAsHostNodesWithCodesMessagesAndLines) {
  Common::Error error(0x00FA0010, "outer", Common::MakeLineTag(kFile, "Test", 11));
  error.SetCause(Common::Error(0x00FA0011, u"inner", Common::MakeLineTag(kFile, "Test", 12)));

  const Common::Error owned = HostServices::OwnedError(error);

  ASSERT_TRUE(owned.IsFailure());
  // A shared node would pass the checks of code and message as well, so the address is what shows
  // that it was rebuilt.
  EXPECT_NE(owned.GetNode(), error.GetNode());
  EXPECT_EQ(owned.GetCode(), 0x00FA0010u);
  EXPECT_EQ(owned.GetMessage(), u"outer");
  EXPECT_EQ(owned.GetNode()->tag.line, 11u);
  // The tag keeps its code although the file name is dropped, so the place of the error can still
  // be identified.
  EXPECT_EQ(owned.GetNode()->tag.code, error.GetNode()->tag.code);
  EXPECT_EQ(owned.GetNode()->tag.file, nullptr);
  EXPECT_EQ(owned.GetCause().GetCode(), 0x00FA0011u);
  EXPECT_EQ(owned.GetCause().GetMessage(), u"inner");
  // The rebuilt chain ends after two errors, like the source.
  EXPECT_TRUE(owned.GetCause().GetCause().IsSuccess());
  // Success has no nodes to rebuild and must not turn into a failure.
  EXPECT_TRUE(HostServices::OwnedError(Common::Success).IsSuccess());
}

}  // namespace
