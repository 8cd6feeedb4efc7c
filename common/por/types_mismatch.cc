/*
 * Builds and throws the errors for a unit whose value type is not the expected one. Both makers
 * log the stack first, turn the type indexes into readable names through GetValueTypeName, and
 * return an error with the same code but their own message and line tag. ThrowTypeMismatch wraps
 * the error of the maker without a member name in a ModuleError.
 */
#include "common/por/types_mismatch.h"

#include <vector>

#include "catalogue/message_ids.h"
#include "common/line_tag.h"
#include "common/localized_error.h"
#include "common/por/module_error.h"
#include "common/stack_dump.h"
#include "common/utf.h"

namespace Por::Util {
namespace {

// Hosts and stored errors recognise these failures by their tags.
constexpr char kFile[] = "common/por/types_mismatch";
// The number is a literal inside the tag, not the function's position, so it stays the same
// wherever the function moves.
constexpr Common::LineTag kTypeMismatchTag =
    Common::MakeLineTag(kFile, "MakeTypeMismatchError", 62);
constexpr Common::LineTag kPropertyTypeMismatchTag =
    Common::MakeLineTag(kFile, "MakePropertyTypeMismatchError", 69);

constexpr uint32_t kTypeMismatchCode = 0x00FA000A;

}  // namespace

Common::String GetValueTypeName(ValueTypeIndex index) {
  if (index < kValueTypeCount) return Common::String(kValueTypeNames[index]);
  // Out of the table: the index itself, in decimal.
  Common::String digits;
  // Remainders come lowest digit first, so each goes in front of the earlier ones: 100 builds "0",
  // then "00", then "100".
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + index % 10));
    index /= 10;
  } while (index != 0);
  return digits;
}

namespace Detail {

Common::Error MakeTypeMismatchError(ValueTypeIndex expected, ValueTypeIndex found) {
  Common::LogStack("Por::Util::Detail::MakeTypeMismatchError");
  return Common::MakeLocalizedError(kTypeMismatchCode, Catalogue::kValueTypeMismatch,
                                    {GetValueTypeName(expected), GetValueTypeName(found)},
                                    kTypeMismatchTag);
}

Common::Error MakePropertyTypeMismatchError(const PropertyName& name, ValueTypeIndex expected,
                                            ValueTypeIndex found) {
  Common::LogStack("Por::Util::Detail::MakePropertyTypeMismatchError");
  return Common::MakeLocalizedError(
      kTypeMismatchCode, Catalogue::kMemberTypeMismatch,
      {Common::FromUtf8(name.GetText()), GetValueTypeName(expected), GetValueTypeName(found)},
      kPropertyTypeMismatchTag);
}

}  // namespace Detail

void ThrowTypeMismatch(ValueTypeIndex expected, ValueTypeIndex found) {
  throw ModuleError(Detail::MakeTypeMismatchError(expected, found));
}

}  // namespace Por::Util
