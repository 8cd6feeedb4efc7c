/*
 * Reads typed values out of units for the holder tests and checks the errors that refused calls
 * throw. Typed access goes through Get of the View or Construction layer, while the list helpers
 * walk a container with ForEach and copy what they see, so their results don't depend on the
 * container afterwards. ExpectRefusal runs a call and compares the error's code, tag, message and
 * dynamic type. The helpers keep no state between calls.
 */
#include "common/por/holder_test_support.h"

#include <stdexcept>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "common/line_tag.h"
#include "common/por/types_mismatch.h"
#include "common/text_bundle.h"

namespace Por::Testing {
namespace {

// Maps a visited interface type to its index at compile time. Nil, array and composite are matched
// by type; any other value is identified by what its Get returns, so a ScalarValue<int> yields the
// index of int.
template <class V>
constexpr Por::ValueTypeIndex InterfaceIndex() {
  using Plain = std::remove_cv_t<V>;
  if constexpr (std::is_same_v<Plain, Por::View::NilValue>) {
    return Por::kNilIndex;
  } else if constexpr (std::is_same_v<Plain, Por::View::ArrayValue>) {
    return Por::kArrayIndex;
  } else if constexpr (std::is_same_v<Plain, Por::View::CompositeValue>) {
    return Por::kCompositeIndex;
  } else {
    return Por::ValueTypeIndexOf<std::remove_cvref_t<decltype(std::declval<const V&>().Get())>>;
  }
}

}  // namespace

Por::ValueTypeIndex IndexOf(const Por::View::Unit& unit) {
  // Stays at kValueTypeCount unless the visit assigns an index.
  Por::ValueTypeIndex index = Por::kValueTypeCount;
  Por::View::Dispatch(unit, [&](const auto& value) {
    index = InterfaceIndex<std::remove_cvref_t<decltype(value)>>();
  });
  return index;
}

Por::Construction::ArrayValue& AsArray(Por::Construction::Unit& unit) {
  return Por::Construction::Get<Por::Construction::ArrayValue>(unit);
}
const Por::View::ArrayValue& AsArray(const Por::View::Unit& unit) {
  return Por::View::Get<Por::View::ArrayValue>(unit);
}
Por::Construction::CompositeValue& AsComposite(Por::Construction::Unit& unit) {
  return Por::Construction::Get<Por::Construction::CompositeValue>(unit);
}
const Por::View::CompositeValue& AsComposite(const Por::View::Unit& unit) {
  return Por::View::Get<Por::View::CompositeValue>(unit);
}

Common::String StringOf(const Por::View::Unit& unit) {
  return Por::View::Get<Por::View::ComplexValue<Common::String>>(unit).Get();
}

int IntOf(const Por::View::Unit& unit) {
  return Por::View::Get<Por::View::ScalarValue<int>>(unit).Get();
}

std::vector<std::string> PropertyNames(const Por::View::CompositeValue& composite) {
  std::vector<std::string> names;
  auto collect =
      Por::MakeItemProcessor<const Por::View::Property>([&](const Por::View::Property& property) {
        names.emplace_back(property.GetName().GetText());
      });
  composite.ForEach(collect);
  return names;
}

std::vector<int> IntsOf(const Por::View::ArrayValue& array) {
  std::vector<int> ints;
  // The lambda returns nothing, so the walk runs to the last element. IntOf throws for an element
  // that is not an int.
  auto collect = Por::MakeItemProcessor<const Por::View::Unit>(
      [&](const Por::View::Unit& element) { ints.push_back(IntOf(element)); });
  array.ForEach(collect);
  return ints;
}

void ExpectRefusal(const std::function<void()>& action, const ExpectedRefusal& expected) {
  bool threw = false;
  try {
    action();
  } catch (const Common::Error& error) {
    threw = true;
    // The pointer form of dynamic_cast gives null on a mismatch, so the check fails both for a
    // missing and for an unexpected ModuleError.
    EXPECT_EQ(expected.moduleError, dynamic_cast<const Por::ModuleError*>(&error) != nullptr)
        << "thrown as the wrong type";
    EXPECT_EQ(error.GetCode(), expected.code);
    const Common::ErrorNode* node = error.GetNode();
    // Leaves the function on failure, before the node is dereferenced.
    ASSERT_NE(node, nullptr);
    EXPECT_STREQ(node->tag.file, expected.file);
    EXPECT_STREQ(node->tag.function, expected.function);
    EXPECT_EQ(node->tag.line, expected.line);
    EXPECT_EQ(node->tag.code,
              Common::MakeLineTag(expected.file, expected.function, expected.line).code);
    EXPECT_EQ(node->next, nullptr) << "a refusal has no cause";
    if (expected.messageId == 0) {
      EXPECT_TRUE(error.GetMessage().empty());
    } else {
      const char16_t* text = Common::GetLocalizedText(expected.messageId);
      ASSERT_NE(text, nullptr) << "the stand-in bundle lacks message " << expected.messageId;
      EXPECT_TRUE(error.GetMessage() == Common::String(text)) << "not the localized text";
    }
  }
  EXPECT_TRUE(threw) << "the call was not refused";
}

}  // namespace Por::Testing
