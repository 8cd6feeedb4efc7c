/*
 * Checks the buffer's growth steps, its range checks and the state it is left in after its array
 * is taken or an append throws. The expected capacities follow from the growth rule, so changing
 * that rule means changing the table in the first test.
 */
#include "common/buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(DynamicBufferTest, GrowsByHalfOrToTheSizeNeeded) {
  const struct {
    size_t append;
    size_t expectedCapacity;
  } cases[] = {{5, 100}, {10, 100}, {20, 150}, {110, 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.append);
    Common::DynamicBuffer buffer(100);
    // From 90 of 100 bytes, 5 and 10 more still fit, the latter exactly. Adding 20 needs 110, less
    // than the grown 150; adding 110 needs 200, which exceeds it.
    buffer.Append(nullptr, 90);

    EXPECT_TRUE(buffer.Append(nullptr, c.append));

    EXPECT_EQ(buffer.GetCapacity(), c.expectedCapacity);
    EXPECT_EQ(buffer.GetSize(), 90 + c.append);
  }
}

TEST(DynamicBufferTest, KeepsTheBytesAcrossGrowthAndWritesZerosForNull) {
  Common::DynamicBuffer buffer;
  std::vector<uint8_t> expected;
  // Starting from no array, one-byte appends force many reallocations, and zeros mixed in show up
  // any byte lost or shifted by a copy.
  for (int i = 0; i < 300; ++i) {
    const uint8_t byte = static_cast<uint8_t>(i);
    if (i % 7 == 0) {
      buffer.Append(nullptr, 1);
      expected.push_back(0);
    } else {
      buffer.Append(&byte, 1);
      expected.push_back(byte);
    }
  }

  ASSERT_EQ(buffer.GetSize(), expected.size());
  EXPECT_EQ(std::memcmp(buffer.GetData(), expected.data(), expected.size()), 0);
}

TEST(DynamicBufferTest, WriteAtPatchesWrittenBytesOnly) {
  Common::DynamicBuffer buffer;
  buffer.Append("abcdef", 6);

  EXPECT_TRUE(buffer.WriteAt(2, "XY", 2));
  // An offset equal to the size is accepted for an empty range.
  EXPECT_TRUE(buffer.WriteAt(6, "", 0));
  EXPECT_FALSE(buffer.WriteAt(5, "XY", 2)) << "the range ends past the bytes written";
  EXPECT_FALSE(buffer.WriteAt(7, "X", 1));
  // SIZE_MAX + 2 would wrap to 1 and seem to lie within the six bytes.
  EXPECT_FALSE(buffer.WriteAt(SIZE_MAX, "X", 2));

  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize()),
            "abXYef");
}

TEST(DynamicBufferTest, TakeHandsOverTheBytesAndEmptiesTheBuffer) {
  Common::DynamicBuffer buffer;
  buffer.Append("abc", 3);
  size_t size = 0;

  std::unique_ptr<uint8_t[]> bytes = buffer.Take(&size);

  EXPECT_EQ(size, 3u);
  EXPECT_EQ(std::memcmp(bytes.get(), "abc", 3), 0);
  EXPECT_EQ(buffer.GetSize(), 0u);
  EXPECT_EQ(buffer.GetCapacity(), 0u);
  // The emptied buffer must start again from capacity 0 with an array of its own.
  buffer.Append("d", 1);
  EXPECT_EQ(buffer.GetSize(), 1u);
}

TEST(DynamicBufferTest, EmptyBufferTakesNull) {
  Common::DynamicBuffer buffer;
  size_t size = 9;

  EXPECT_EQ(buffer.Take(&size), nullptr);
  EXPECT_EQ(size, 0u);
}

TEST(DynamicBufferTest, AppendBeyondTheAddressSpaceThrows) {
  Common::DynamicBuffer buffer;
  // With one byte held, SIZE_MAX more exceeds the SIZE_MAX - 1 that remain, so the overflow check
  // throws before anything is allocated or changed.
  buffer.Append("a", 1);

  EXPECT_THROW(buffer.Append(nullptr, SIZE_MAX), std::bad_alloc);
  EXPECT_EQ(buffer.GetSize(), 1u);
}

}  // namespace
