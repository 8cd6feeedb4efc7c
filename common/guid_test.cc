/*
 * Checks GuidToText on chosen values, and checks the memory layout of Guid by copying raw bytes
 * over one and reading its text.
 */
#include "common/guid_text.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(GuidToTextTest, AllZeroGuidGivesZerosInFiveGroups) {
  const Common::Guid zero{};

  EXPECT_EQ(Common::GuidToText(zero), "00000000-0000-0000-0000-000000000000");
}

TEST(GuidToTextTest, WritesFieldsInUpperCaseHexInOrder) {
  // 0x0DEF and 0x01 need a leading zero, so a lost padding width would show.
  const Common::Guid guid{
      0x1234ABCD, 0x9ABC, 0x0DEF, {0x01, 0xA2, 0x03, 0x04, 0x05, 0x06, 0x07, 0xF8}};

  EXPECT_EQ(Common::GuidToText(guid), "1234ABCD-9ABC-0DEF-01A2-0304050607F8");
}

TEST(GuidToTextTest, AllOnesGuid) {
  Common::Guid guid;
  std::memset(&guid, 0xFF, sizeof(guid));

  EXPECT_EQ(Common::GuidToText(guid), "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF");
}

TEST(GuidTest, LayoutIsLittleEndianFieldsThenBytes) {
  // Each integer field is stored low byte first, so 78 56 34 12 prints as 12345678; the last eight
  // bytes keep their order.
  const unsigned char bytes[16] = {0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE,
                                   1,    2,    3,    4,    5,    6,    7,    8};
  Common::Guid guid;
  std::memcpy(&guid, bytes, sizeof(guid));

  EXPECT_EQ(Common::GuidToText(guid), "12345678-9ABC-DEF0-0102-030405060708");
}

}  // namespace
