/*
 * Checks the reference-counted error nodes: how a record is laid out, when a text is referenced
 * instead of copied, and who owns a node as errors are copied, moved, linked to causes and
 * released. Since a released node can no longer be inspected, tests swap a node's operation table
 * for one that logs destruction or refuses to clone. A replaced nothrow operator new simulates
 * lack of memory. The logs, the tables and the failure flag are globals; the fixture clears the
 * logs before each test and withdraws the text bundle after it.
 */
#include "common/error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "common/runtime/text_bundle.h"
#include "common/runtime/text_bundle_test_support.h"
#include "host/text_bundle/text_bundle_control.h"

// While set, the nothrow allocation that error nodes use fails, so that the
// out-of-memory paths can be watched. Otherwise it allocates as usual
// (through the throwing form, so that new and delete still pair up).
static std::atomic<bool> failNodeAllocation{false};

// This form of operator new is replaced for the whole program, not only for error nodes. Tests
// therefore raise the flag just around the statements that should fail and lower it before
// checking results.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (failNodeAllocation.load()) return nullptr;
  // The function is noexcept, so a bad_alloc that escaped would end the program; it has to become
  // the null that nothrow callers expect.
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

using Common::Error;
using Common::ErrorNode;
using Common::ErrorNodeOps;
using Common::ErrorNodeWithMessage;
using Common::LineTag;

constexpr LineTag kTag = Common::MakeLineTag("common/error_test", "Test", 12);
constexpr uint32_t kCode = 0x024F0003;

// Needs a failure: Success has no node to read.
uint64_t CountOf(const Error& error) { return error.GetNode()->count; }
// Valid only for nodes made with a text argument, because a plain node's 72-byte record ends
// before this field. The value is 0 for no text, the offset 80 for a text stored inside the
// record, or the address of a text in the bundle.
uint64_t MessageField(const Error& error) {
  return reinterpret_cast<const ErrorNodeWithMessage*>(error.GetNode())->message;
}

// Replaces the operations of an unshared node with a table that records
// which nodes are destroyed (by code, in order) and may refuse to clone.
std::vector<uint32_t> destroyedCodes;
std::atomic<int> destroyedCount{0};
// The three tables are filled by the first call of Tracked. They are globals because nodes keep a
// pointer to their table and read it when they are destroyed.
ErrorNodeOps originalOps;
ErrorNodeOps trackingOps;
ErrorNodeOps failingCloneOps;

// Reads the code first, since the original Destroy releases the node.
void TrackingDestroy(ErrorNode* node) {
  destroyedCodes.push_back(node->code);
  destroyedCount.fetch_add(1);
  originalOps.Destroy(node);
}
ErrorNode* FailingClone(const ErrorNode*) { return nullptr; }

Error Tracked(uint32_t code, const ErrorNodeOps* ops = &trackingOps) {
  Error error(code, kTag);
  // Writing through the const_cast is acceptable only because the node was made one line above and
  // no other error shares it yet.
  auto* node = const_cast<ErrorNode*>(error.GetNode());
  // As a global the table starts zeroed, so a null Destroy means that it has not been filled.
  // Later calls leave the tables alone, as living nodes may be using them.
  if (originalOps.Destroy == nullptr) {
    originalOps = *node->ops;
    trackingOps = originalOps;
    trackingOps.Destroy = TrackingDestroy;
    failingCloneOps = trackingOps;
    failingCloneOps.Clone = FailingClone;
  }
  node->ops = ops == &trackingOps ? &trackingOps : &failingCloneOps;
  return error;
}

class ErrorTest : public testing::Test {
 protected:
  void SetUp() override {
    destroyedCodes.clear();
    destroyedCount = 0;
  }
  void TearDown() override {
    // bundle_ is a member and is freed after TearDown, so the block must be withdrawn here, before
    // its memory goes away.
    TextBundleControl::OfferBlock(nullptr);
    Common::Detail::ResetTextBundleForTesting();
  }
  // Makes `bundle_` the loaded bundle.
  void LoadBundle() {
    // Offering the block comes first; the language change is what makes the library take it up.
    TextBundleControl::OfferBlock(bundle_.data());
    Common::OnLanguageChanged();
    ASSERT_TRUE(Common::IsInLoadedBundle(bundle_.data()));
  }
  const std::vector<uint32_t> bundle_ =
      Common::Testing::TextBundleBuilder().Add(8, u"Bundle text").Build();
};

TEST_F(ErrorTest, CodeZeroGivesSuccessWhateverTheOtherArguments) {
  const Error errors[] = {Error(0, kTag), Error(0, "narrow", kTag), Error(0, u"wide", kTag),
                          Error(0, Common::String(u"string"), kTag)};
  for (const Error& error : errors) {
    EXPECT_EQ(error.GetNode(), nullptr);
    EXPECT_EQ(error.GetCode(), 0u);
    EXPECT_TRUE(error.IsSuccess());
    EXPECT_TRUE(error.GetMessage().empty());
  }
}

TEST_F(ErrorTest, NodeRecordHoldsCodeTagSizeAndInlineText) {
  const Error error(kCode, "abc", kTag);
  const ErrorNode* node = error.GetNode();
  const auto* bytes = reinterpret_cast<const char*>(node);

  EXPECT_EQ(node->count, 1u);
  EXPECT_EQ(node->code, kCode);
  EXPECT_EQ(node->next, nullptr);
  EXPECT_EQ(node->tag.code, kTag.code);
  EXPECT_STREQ(node->tag.file, "common/error_test");
  EXPECT_STREQ(node->tag.function, "Test");
  EXPECT_EQ(node->tag.line, 12u);
  // 80 bytes of record and 4 for "abc" with its terminator. The message field holds the offset 80
  // instead of an address, so it stays right when the record is copied elsewhere.
  EXPECT_EQ(node->size, 80u + 4u);
  EXPECT_EQ(MessageField(error), 80u);
  EXPECT_STREQ(bytes + 80, "abc");
  EXPECT_TRUE(error.IsFailure());
}

TEST_F(ErrorTest, EachKindStoresAndAnswersItsMessage) {
  const Error plain(kCode, kTag);
  const Error narrow(kCode, "caf\xE9", kTag);
  const Error wide(kCode, u"\u20AC\U0001F600", kTag);
  const Error noText(kCode, static_cast<const char16_t*>(nullptr), kTag);

  EXPECT_EQ(plain.GetNode()->size, 72u);
  EXPECT_EQ(plain.GetMessage(), u"");
  EXPECT_EQ(narrow.GetNode()->size, 80u + 5u);
  EXPECT_EQ(narrow.GetMessage(), u"caf\u00E9") << "each byte must become one unit";
  EXPECT_EQ(wide.GetNode()->size, 80u + 2u * 4u);
  EXPECT_EQ(wide.GetMessage(), u"\u20AC\U0001F600");
  EXPECT_EQ(noText.GetNode()->size, 80u);
  EXPECT_EQ(MessageField(noText), 0u);
  EXPECT_EQ(noText.GetMessage(), u"");
}

TEST_F(ErrorTest, EveryNodeAnswersTheModuleParameterOnly) {
  const Error errors[] = {Error(kCode, kTag), Error(kCode, "n", kTag), Error(kCode, u"w", kTag)};
  for (const Error& error : errors) {
    const ErrorNode* node = error.GetNode();
    EXPECT_STREQ(node->ops->GetParameterNames(node), "$module");
    EXPECT_STREQ(node->ops->GetNarrowParameter(node, "$module"), Common::kModuleName);
    // A prefix of the real name, which a comparison that stopped too early would accept.
    EXPECT_EQ(node->ops->GetNarrowParameter(node, "$modul"), nullptr);
    EXPECT_EQ(node->ops->GetWideParameter(node, "$module"), nullptr);
    EXPECT_EQ(node->ops->GetIntegerParameter(node, "$module"), 0);
  }
}

TEST_F(ErrorTest, BundleTextsAreReferencedAndOtherTextsCopied) {
  LoadBundle();
  const char16_t* text = Common::GetLocalizedText(8);
  ASSERT_NE(text, nullptr);
  // Any address inside the block counts as bundle text. This one is odd and points at no real
  // narrow string, so the test checks only the size of that node and never reads its message.
  const auto* narrowInBundle = reinterpret_cast<const char*>(bundle_.data()) + 1;
  const Common::String copy(text);

  const Error referenced(kCode, text, kTag);
  const Error narrowReferenced(kCode, narrowInBundle, kTag);
  const Error copied(kCode, copy, kTag);

  EXPECT_EQ(referenced.GetNode()->size, 80u);
  EXPECT_EQ(MessageField(referenced), reinterpret_cast<uintptr_t>(text));
  EXPECT_EQ(referenced.GetMessage(), u"Bundle text");
  EXPECT_EQ(narrowReferenced.GetNode()->size, 80u);
  // "Bundle text" has 11 units, so with the terminator 24 bytes follow the 80 of the record, 104
  // in total. The characters equal those of the bundle; only the address decides that they are
  // copied.
  EXPECT_EQ(copied.GetNode()->size, 80u + 2u * (copy.size() + 1));
  EXPECT_EQ(MessageField(copied), 80u);
}

TEST_F(ErrorTest, CloneCopiesTheRecordWithCountOneAndNoCause) {
  LoadBundle();
  Error inlineText(kCode, u"inline", kTag);
  inlineText.SetCause(Error(0x00F90002, kTag));
  const Error referenced(kCode, Common::GetLocalizedText(8), kTag);

  // The cast gives both pointers one type, without which the element type of the braced list could
  // not be deduced. The first node also has a cause, so the null next of its clone means
  // something.
  for (const Error* error : {static_cast<const Error*>(&inlineText), &referenced}) {
    const ErrorNode* node = error->GetNode();
    const Error clone = Error::Adopt(node->ops->Clone(node));

    ASSERT_NE(clone.GetNode(), nullptr);
    EXPECT_NE(clone.GetNode(), node);
    EXPECT_EQ(clone.GetNode()->count, 1u);
    EXPECT_EQ(clone.GetNode()->next, nullptr);
    EXPECT_EQ(clone.GetNode()->size, node->size);
    EXPECT_EQ(clone.GetCode(), kCode);
    EXPECT_EQ(clone.GetMessage(), error->GetMessage());
  }
}

TEST_F(ErrorTest, CopiesShareTheNodeAndMovesTakeIt) {
  Error error(kCode, kTag);
  const ErrorNode* node = error.GetNode();

  Error copy = error;
  EXPECT_EQ(copy.GetNode(), node);
  EXPECT_EQ(CountOf(error), 2u);

  Error moved = std::move(copy);
  EXPECT_EQ(moved.GetNode(), node);
  EXPECT_EQ(CountOf(error), 2u);

  moved = Common::Success;
  EXPECT_EQ(CountOf(error), 1u);
  // The count is 1 here, so an assignment that dropped the old reference before taking the new one
  // would free the node it is about to keep.
  error = error;  // self-assignment keeps the node
  EXPECT_EQ(error.GetNode(), node);
  EXPECT_EQ(CountOf(error), 1u);
}

TEST_F(ErrorTest, ReleasingTheLastErrorOfAChainFreesEveryNodeFrontToBack) {
  {
    // Locals end in reverse order: middle goes first and only lowers the count of node 2 from 2 to
    // 1. All three nodes then fall with first, in chain order.
    Error first = Tracked(1);
    Error middle = Tracked(2);
    middle.SetCause(Tracked(3));
    first.SetCause(middle);
  }

  EXPECT_EQ(destroyedCodes, (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(ErrorTest, ReleaseStopsAtTheFirstNodeStillShared) {
  Error middle = Tracked(2);
  middle.SetCause(Tracked(3));
  {
    Error first = Tracked(1);
    first.SetCause(middle);
  }
  // Node 2 lost the reference that node 1 held on it, but middle still has one, so neither it nor
  // node 3 behind it may go.
  EXPECT_EQ(destroyedCodes, (std::vector<uint32_t>{1}));

  middle = Common::Success;
  EXPECT_EQ(destroyedCodes, (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(ErrorTest, LongChainsAreReleasedWithoutRecursion) {
  // Deep enough that a release calling itself once per node would be likely to exhaust the stack.
  constexpr int kLength = 100000;
  {
    Error chain = Tracked(1);
    for (int i = 1; i < kLength; ++i) {
      Error outer = Tracked(1);
      outer.SetCause(chain);
      chain = std::move(outer);
    }
    // Each round moves the only lasting reference to the new front node, while the older nodes
    // stay held by the link before them, so building the chain destroys nothing.
    EXPECT_EQ(destroyedCount.load(), 0);
  }

  EXPECT_EQ(destroyedCount.load(), kLength);
}

TEST_F(ErrorTest, SetCauseOnAnUnsharedNodeLinksInPlaceAndReleasesTheOldCause) {
  Error error = Tracked(1);
  const ErrorNode* node = error.GetNode();
  error.SetCause(Tracked(2));
  const Error cause = Tracked(3);

  error.SetCause(cause);

  EXPECT_EQ(error.GetNode(), node);
  EXPECT_EQ(error.GetNode()->next, cause.GetNode());
  // One reference belongs to the local variable and one to the link from the first node.
  EXPECT_EQ(CountOf(cause), 2u);
  EXPECT_EQ(destroyedCodes, (std::vector<uint32_t>{2})) << "the old cause must be released";
  EXPECT_EQ(error.GetCause().GetCode(), 3u);
}

TEST_F(ErrorTest, SetCauseOnASharedNodeLeavesTheOtherErrorUnchanged) {
  Error error(kCode, u"shared", kTag);
  error.SetCause(Error(0x11, kTag));
  // This second owner is what forces a clone; with error alone, the cause would be linked in place
  // as in the test above.
  const Error other = error;
  const ErrorNode* sharedNode = error.GetNode();
  const ErrorNode* oldCause = sharedNode->next;
  const Error cause(0x22, kTag);

  error.SetCause(cause);

  EXPECT_EQ(other.GetNode(), sharedNode);
  EXPECT_EQ(other.GetNode()->next, oldCause) << "the shared node was changed";
  EXPECT_EQ(CountOf(other), 1u);
  EXPECT_NE(error.GetNode(), sharedNode);
  EXPECT_EQ(error.GetNode()->next, cause.GetNode());
  EXPECT_EQ(error.GetCode(), kCode);
  EXPECT_EQ(error.GetMessage(), u"shared");
  EXPECT_EQ(CountOf(error), 1u);
}

TEST_F(ErrorTest, SetCauseOnSuccessAdoptsTheCause) {
  Error error;
  const Error cause(kCode, kTag);

  error.SetCause(cause);

  EXPECT_EQ(error.GetNode(), cause.GetNode());
  EXPECT_EQ(CountOf(cause), 2u);
}

TEST_F(ErrorTest, FailedCloneLeavesTheErrorWithoutTheCause) {
  Error error = Tracked(1, &failingCloneOps);
  // Sharing the node makes SetCause need a clone, which the table refuses. On an unshared node
  // Clone would not be called at all.
  const Error other = error;
  const Error cause(kCode, kTag);

  error.SetCause(cause);

  EXPECT_EQ(error.GetNode(), other.GetNode());
  EXPECT_EQ(error.GetNode()->next, nullptr);
  EXPECT_EQ(CountOf(cause), 1u) << "the reference on the cause must be dropped";
}

TEST_F(ErrorTest, SetCauseOfAnErrorWithItselfMakesNoCycle) {
  Error error = Tracked(1);
  const ErrorNode* node = error.GetNode();

  // Linking in place would make the node its own cause, and walking the chain would never end. The
  // result has to be a clone in front of the original node.
  error.SetCause(error);

  EXPECT_NE(error.GetNode(), node);
  EXPECT_EQ(error.GetNode()->next, node);
  EXPECT_EQ(node->next, nullptr);
}

TEST_F(ErrorTest, OutOfMemoryNodeIsStaticAndNeverFreed) {
  ErrorNode* node = Common::Detail::OutOfMemoryNode();

  EXPECT_EQ(node->code, 0xFFF2u);
  EXPECT_EQ(node->size, 72u);
  EXPECT_EQ(node->tag.code, 0u);
  EXPECT_EQ(node->tag.file, nullptr);
  EXPECT_EQ(node->tag.function, nullptr);
  EXPECT_EQ(node->tag.line, 0u);
  EXPECT_GE(node->count, 1u);
  const uint64_t before = node->count;
  {
    // Adopt takes over a reference without adding one, so one is added for it here. The copy adds
    // its own, and both are dropped at the end of the block, which must bring the count back to
    // its start value.
    Common::Detail::ReferenceNode(node);
    const Error error = Error::Adopt(node);
    const Error copy = error;
  }
  EXPECT_EQ(node->count, before);
}

TEST_F(ErrorTest, FailedNodeAllocationGivesTheOutOfMemoryError) {
  failNodeAllocation = true;
  const Error errors[] = {Error(kCode, kTag), Error(kCode, "narrow", kTag),
                          Error(kCode, u"wide", kTag)};
  failNodeAllocation = false;

  for (const Error& error : errors) {
    EXPECT_EQ(error.GetNode(), Common::Detail::OutOfMemoryNode());
    EXPECT_EQ(error.GetCode(), 0xFFF2u);
    EXPECT_TRUE(error.IsFailure());
  }
}

TEST_F(ErrorTest, FailedCloneAllocationLeavesTheSharedErrorUnchanged) {
  Error error(kCode, kTag);
  const Error other = error;

  failNodeAllocation = true;
  error.SetCause(Error(0x33, kTag));
  failNodeAllocation = false;

  EXPECT_EQ(error.GetNode(), other.GetNode());
  EXPECT_EQ(error.GetNode()->next, nullptr);
}

TEST_F(ErrorTest, CopiesAndReleasesOnManyThreadsFreeTheNodeOnce) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  {
    // Outlives the workers, which hold it by reference and are joined within this block. Its own
    // reference keeps the count at 1 or more, so any destruction before the block ends is an
    // error. The 4 threads make 160000 copies in total.
    const Error shared = Tracked(7);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&shared] {
        for (int i = 0; i < kRounds; ++i) {
          Error copy = shared;
          Error again = copy;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(CountOf(shared), 1u);
    EXPECT_EQ(destroyedCount.load(), 0);
  }
  EXPECT_EQ(destroyedCount.load(), 1);
}

// Two threads short of memory at once: each holds the shared out-of-memory
// error (what a failed node allocation gives) and one of them wraps a cause
// in it, which clones the shared node while the other keeps taking and
// dropping references to it. The clone must not read the count the other
// thread changes (the ThreadSanitizer preset reports it if it does).
TEST(ErrorNodesTest, CloningTheSharedOutOfMemoryNodeLeavesItsCountToTheOtherThreads) {
  // Read before the second thread starts and again after it is joined, so neither read competes
  // with its updates.
  const uint64_t countBefore = Common::Detail::OutOfMemoryNode()->count;
  std::atomic<bool> stop{false};
  std::thread other([&stop] {
    while (!stop.load()) {
      const Error error = Common::OutOfMemoryError();
      const Error copy = error;
    }
  });
  for (int i = 0; i < 20000; ++i) {
    Error wrapping = Common::OutOfMemoryError();
    // The static node's count never drops to 0, so with the reference held by wrapping it always
    // counts as shared. The cause therefore goes to a clone with a count of 1 of its own, and the
    // static node is never linked to anything.
    wrapping.SetCause(Error(0x00FC0001, kTag));
    ASSERT_EQ(wrapping.GetCode(), Common::kOutOfMemoryCode);
    ASSERT_NE(wrapping.GetNode(), Common::Detail::OutOfMemoryNode()) << "a clone carries the cause";
    ASSERT_EQ(wrapping.GetNode()->count, 1u);
    ASSERT_EQ(wrapping.GetCause().GetCode(), 0x00FC0001u);
  }
  stop = true;
  other.join();
  EXPECT_EQ(Common::Detail::OutOfMemoryNode()->count, countBefore);
}

}  // namespace
