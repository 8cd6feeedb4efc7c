// Error serialization under the allocation-failure loop: writing a chain and
// restoring it throw std::bad_alloc when memory runs out, leak nothing, and
// otherwise give the whole chain.
#include <gtest/gtest.h>

#include "common/error.h"
#include "common/error_serialization.h"
#include "tests/support/allocation_failure_loop_test_support.h"

namespace {

using Common::Error;
using Testing::AllocationFailureLoop;
using Testing::Outcome;

constexpr Common::LineTag kOuterTag =
    Common::MakeLineTag("common/error_serialization_allocation_test", "Outer", 17);
constexpr Common::LineTag kInnerTag =
    Common::MakeLineTag("common/error_serialization_allocation_test", "Inner", 19);

// The three nodes give their message in different ways, as UTF-16 text, as narrow text and not at
// all, so a failing allocation can hit the handling of each.
Error ThreeNodeError() {
  Error error(0x024F0003, u"The counters a and b were not updated.", kOuterTag);
  Error middle(0x00F90005, "a narrow message", kInnerTag);
  // The innermost cause goes on before middle is linked into error. Afterwards the node would be
  // shared, and SetCause would put the cause on a clone that error never sees.
  middle.SetCause(Error(0x00FA000A, kInnerTag));
  error.SetCause(middle);
  return error;
}

TEST(ErrorSerializationAllocationTest, SerializingAChain) {
  Error error;
  AllocationFailureLoop("SerializeError")
      .SetUp([&] { error = ThreeNodeError(); })
      .TearDown([&] { error = Error(); })
      .BadAllocIsDocumented()
      .Run([&] {
        const Common::SerializedError bytes = Common::SerializeError(error);
        // The version byte, 12 bytes of codes and the 38-letter first message with its zero
        // already make 52 bytes.
        EXPECT_GT(bytes.size, 40u);
        return Outcome::kCompleted;
      });
}

TEST(ErrorSerializationAllocationTest, RestoringAChain) {
  Common::SerializedError bytes{nullptr, 0};
  AllocationFailureLoop("RestoreError")
      .SetUp([&] { bytes = Common::SerializeError(ThreeNodeError()); })
      .TearDown([&] {
        bytes = Common::SerializedError{nullptr, 0};
      })
      .BadAllocIsDocumented()
      .Run([&] {
        const Error restored = Common::RestoreError(bytes.data.get(), bytes.size);
        // A chain cut short, or one ending in the out-of-memory node, would hide the failed
        // allocation, so the codes are followed down to the third node.
        EXPECT_EQ(restored.GetCode(), 0x024F0003u);
        EXPECT_EQ(restored.GetCause().GetCode(), 0x00F90005u);
        EXPECT_EQ(restored.GetCause().GetCause().GetCode(), 0x00FA000Au);
        EXPECT_EQ(restored.GetMessage(), u"The counters a and b were not updated.");
        return Outcome::kCompleted;
      });
}

}  // namespace
