/*
 * Pins the numbering of the value types by spelling out names and indexes a second time,
 * independently of the header's constants. The name table is compared entry by entry at run time,
 * while the mapping from C++ types to indexes is checked at compile time, so a wrong mapping stops
 * the build.
 */
#include "common/por/value_type.h"

#include <string>

#include <gtest/gtest.h>

#include "common/error.h"
#include "common/guid.h"

namespace {

TEST(ValueTypeTest, NameTableHoldsTheSeventeenNamesInIndexOrder) {
  const char16_t* const expected[] = {u"nil",    u"boolean",  u"byte",   u"sbyte",  u"word",
                                      u"sword",  u"dword",    u"sdword", u"qword",  u"sqword",
                                      u"double", u"blob",     u"guid",   u"string", u"error",
                                      u"array",  u"composite"};
  // Keeps the loop below within both tables.
  static_assert(std::size(expected) == Por::kValueTypeCount);
  for (Por::ValueTypeIndex index = 0; index < Por::kValueTypeCount; ++index) {
    SCOPED_TRACE(index);
    // Wrapping both sides in strings compares the characters up to the terminator; bare arrays
    // would compare as addresses.
    EXPECT_EQ(std::u16string(Por::kValueTypeNames[index]), std::u16string(expected[index]));
  }
  EXPECT_EQ(std::u16string(Por::kValueTypeNames[Por::kCompositeIndex]), u"composite");
}

TEST(ValueTypeTest, EveryValueTypeMapsToItsIndex) {
  static_assert(Por::ValueTypeIndexOf<bool> == 1);
  static_assert(Por::ValueTypeIndexOf<unsigned char> == 2);
  static_assert(Por::ValueTypeIndexOf<signed char> == 3);
  static_assert(Por::ValueTypeIndexOf<unsigned short> == 4);
  static_assert(Por::ValueTypeIndexOf<short> == 5);
  static_assert(Por::ValueTypeIndexOf<unsigned int> == 6);
  static_assert(Por::ValueTypeIndexOf<int> == 7);
  static_assert(Por::ValueTypeIndexOf<unsigned long long> == 8);
  static_assert(Por::ValueTypeIndexOf<long long> == 9);
  static_assert(Por::ValueTypeIndexOf<double> == 10);
  static_assert(Por::ValueTypeIndexOf<Por::Blob> == 11);
  // Also shows that Common::Guid is the same type as Por::Guid, for which the index is
  // specialized.
  static_assert(Por::ValueTypeIndexOf<Common::Guid> == 12);
  static_assert(Por::ValueTypeIndexOf<Common::String> == 13);
  static_assert(Por::ValueTypeIndexOf<Common::Error> == 14);
  static_assert(Por::kArrayIndex == 15 && Por::kCompositeIndex == 16);
  // `char` is none of the value types (unlike signed and unsigned char).
  static_assert(Por::ValueTypeIndexOf<char> >= Por::kValueTypeCount);
  // Everything above is settled by the compiler, so nothing is left to check at run time.
  SUCCEED();
}

}  // namespace
