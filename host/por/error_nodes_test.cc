// Tests of the host's own error nodes (the Common::Detail functions that
// libpor.so exports), used through Common::Error as host code uses them.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.h"

namespace {

using Common::Error;
using Common::ErrorNode;
using Common::ErrorNodeOps;
using Common::ErrorNodeWithMessage;

constexpr char kFile[] = "host/por/error_nodes_test";
constexpr Common::LineTag kTag = Common::MakeLineTag(kFile, "Test", 42);

uint64_t CountOf(const Error& error) { return error.GetNode()->count; }

// Only valid for a node made with a text argument, even a null one; a plain 72-byte node ends
// before this field.
uint64_t MessageField(const Error& error) {
  return reinterpret_cast<const ErrorNodeWithMessage*>(error.GetNode())->message;
}

// A node made by "another module": its operations count destroys, and its
// Clone can be made to fail. It shows that chains are always freed and
// copied through each node's own table.
struct ForeignModule {
  // Atomic because a node may be destroyed on whichever thread drops the last reference.
  static inline std::atomic<int> destroyed{0};
  static inline bool cloneFails = false;

  static void Destroy(ErrorNode* node) {
    destroyed.fetch_add(1);
    delete node;
  }
  // The copied struct brings along the source's count and next. Both are reset, since the copy
  // starts with one holder and has taken no reference on the cause; keeping next would release
  // that cause twice.
  static ErrorNode* Clone(const ErrorNode* node) {
    if (cloneFails) return nullptr;
    auto* copy = new ErrorNode(*node);
    copy->count = 1;
    copy->next = nullptr;
    return copy;
  }
  static void GetMessage(const ErrorNode*, Common::String& out) { out = u"foreign"; }
  static int64_t Integer(const ErrorNode*, const char*) { return 0; }
  static const char* Narrow(const ErrorNode*, const char*) { return "foreign"; }
  static const char16_t* Wide(const ErrorNode*, const char*) { return nullptr; }
  static const char* Names(const ErrorNode*) { return "$module"; }
  static constexpr ErrorNodeOps kOps = {Destroy, Clone, GetMessage, Integer, Narrow, Wide, Names};

  static Error Make(uint32_t code) {
    // The node starts at count 1, which is the reference the returned Error takes over, so
    // dropping that Error alone destroys it.
    return Error::Adopt(new ErrorNode{1, code, 0, nullptr, &kOps, kTag, sizeof(ErrorNode), 0});
  }
};

class ErrorNodesTest : public ::testing::Test {
 protected:
  // The counter and the flag are static and would otherwise carry over from one test to the next.
  void SetUp() override {
    ForeignModule::destroyed = 0;
    ForeignModule::cloneFails = false;
  }
};

TEST_F(ErrorNodesTest, NodesCarryCodeTagMessageAndTheHostModuleName) {
  struct Case {
    const char* name;
    Error error;
    uint32_t size;
    uint64_t message;
    std::u16string text;
  };
  // A message node expects 80 bytes plus the text with its terminator: 15 characters and one zero
  // give 80 + 16, and six wide characters and one zero give 80 + 2 * 7. A null text keeps the 80
  // bytes but leaves the message field 0. Narrow bytes widen one to one, so byte E4 becomes
  // U+00E4.
  const Case cases[] = {
      {"plain", Error(0x00AC0001, kTag), 72, 0, u""},
      {"narrow", Error(0x00AC0002, "no such service", kTag), 80 + 16, 80, u"no such service"},
      {"narrow high bytes", Error(0x00AC0002, "\xE4\xFF", kTag), 80 + 3, 80, u"\u00E4\u00FF"},
      {"wide", Error(0x00AC0003, u"Z\u00E4hler", kTag), 80 + 2 * 7, 80, u"Z\u00E4hler"},
      {"narrow null", Error(0x00AC0004, static_cast<const char*>(nullptr), kTag), 80, 0, u""},
      {"wide null", Error(0x00AC0005, static_cast<const char16_t*>(nullptr), kTag), 80, 0, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ErrorNode* node = c.error.GetNode();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->count, 1u);
    EXPECT_EQ(node->next, nullptr);
    EXPECT_EQ(node->tag.code, kTag.code);
    EXPECT_STREQ(node->tag.function, "Test");
    EXPECT_EQ(node->tag.line, 42u);
    EXPECT_EQ(node->size, c.size);
    // A 72-byte node has no message field, so reading it would run past the node.
    if (c.size > 72) {
      EXPECT_EQ(MessageField(c.error), c.message);
    }
    EXPECT_EQ(c.error.GetMessage(), c.text);
    EXPECT_STREQ(node->ops->GetNarrowParameter(node, "$module"), "libpor");
    // A longer name with the same beginning must not match.
    EXPECT_EQ(node->ops->GetNarrowParameter(node, "$modulex"), nullptr);
    EXPECT_EQ(node->ops->GetIntegerParameter(node, "$module"), 0);
    EXPECT_EQ(node->ops->GetWideParameter(node, "$module"), nullptr);
    EXPECT_STREQ(node->ops->GetParameterNames(node), "$module");
  }
}

TEST_F(ErrorNodesTest, MessagesAreCopiedNotReferenced) {
  char text[] = "mutable";
  const Error error(0x00AC0002, text, kTag);
  std::strcpy(text, "changed");
  EXPECT_EQ(error.GetMessage(), u"mutable");
}

TEST_F(ErrorNodesTest, CodeZeroIsSuccess) {
  EXPECT_EQ(Error(0, "text", kTag).GetNode(), nullptr);
  EXPECT_TRUE(Error(0, kTag).IsSuccess());
}

TEST_F(ErrorNodesTest, CloneCopiesTheMessageWithCountOneAndNoCause) {
  Error error(0x00AC0003, u"wide text", kTag);
  error.SetCause(Error(0x00AC0001, kTag));
  const ErrorNode* node = error.GetNode();

  // Called through the table directly, so no Error owns the clone and the test has to destroy it
  // below. The source has a cause, which makes the check for a null next meaningful.
  ErrorNode* clone = node->ops->Clone(node);

  ASSERT_NE(clone, nullptr);
  EXPECT_NE(clone, node);
  EXPECT_EQ(clone->count, 1u);
  EXPECT_EQ(clone->next, nullptr);
  Common::String message;
  clone->ops->GetMessage(clone, message);
  EXPECT_EQ(message, u"wide text");
  clone->ops->Destroy(clone);
}

TEST_F(ErrorNodesTest, ReleasingTheLastErrorFreesTheWholeChain) {
  Error first = ForeignModule::Make(1);
  {
    // The chain becomes 1, 2, 3. When this handle goes, node 2 drops from two references to one
    // and stays alive through node 1.
    Error second = ForeignModule::Make(2);
    second.SetCause(ForeignModule::Make(3));
    first.SetCause(second);
  }
  EXPECT_EQ(ForeignModule::destroyed, 0);

  first = Common::Success;

  EXPECT_EQ(ForeignModule::destroyed, 3);
}

TEST_F(ErrorNodesTest, ReleaseStopsAtTheFirstNodeStillShared) {
  Error middle = ForeignModule::Make(2);
  middle.SetCause(ForeignModule::Make(3));
  {
    // Leaving the block destroys node 1, which gives up its reference on node 2; that count falls
    // from 2 to 1, so the release goes no further and node 3 is kept.
    Error first = ForeignModule::Make(1);
    first.SetCause(middle);
  }
  EXPECT_EQ(ForeignModule::destroyed, 1) << "only the first node should go";
  EXPECT_EQ(CountOf(middle), 1u);
  EXPECT_EQ(middle.GetCause().GetCode(), 3u);
}

TEST_F(ErrorNodesTest, SetCauseOnSuccessAdoptsTheCause) {
  Error error;
  const Error cause(0x00F90002, kTag);

  // Success has no node to hang a cause on, so the error shares the cause's own node and its count
  // rises to 2.
  error.SetCause(cause);

  EXPECT_EQ(error.GetNode(), cause.GetNode());
  EXPECT_EQ(CountOf(cause), 2u);
}

TEST_F(ErrorNodesTest, SetCauseOnAnUnsharedNodeReplacesAndReleasesTheOldCause) {
  Error error(0x024F0003, kTag);
  error.SetCause(ForeignModule::Make(7));
  const ErrorNode* node = error.GetNode();

  error.SetCause(Error(0x00F90002, kTag));

  EXPECT_EQ(error.GetNode(), node) << "an unshared node is changed in place";
  EXPECT_EQ(error.GetCause().GetCode(), 0x00F90002u);
  EXPECT_EQ(ForeignModule::destroyed, 1) << "old cause not released";
}

TEST_F(ErrorNodesTest, SetCauseOnASharedNodeClonesAndLeavesTheOtherHolderUnchanged) {
  Error error(0x024F0003, "wrapped", kTag);
  // The copy raises the node's count to 2, which forces SetCause to work on a clone.
  const Error other = error;
  const Error cause(0x00F90002, kTag);

  error.SetCause(cause);

  EXPECT_NE(error.GetNode(), other.GetNode());
  EXPECT_EQ(other.GetCause().GetNode(), nullptr) << "the other holder saw the change";
  EXPECT_EQ(CountOf(other), 1u);
  EXPECT_EQ(error.GetMessage(), u"wrapped");
  EXPECT_EQ(error.GetCause().GetNode(), cause.GetNode());
}

TEST_F(ErrorNodesTest, FailedCloneLeavesTheErrorUnchangedAndDropsTheCauseReference) {
  Error error = ForeignModule::Make(1);
  const Error other = error;
  const Error cause(0x00F90002, kTag);
  ForeignModule::cloneFails = true;

  error.SetCause(cause);

  EXPECT_EQ(error.GetNode(), other.GetNode());
  EXPECT_EQ(error.GetNode()->next, nullptr);
  EXPECT_EQ(CountOf(cause), 1u) << "the cause reference leaked";
}

TEST_F(ErrorNodesTest, OutOfMemoryNodeIsStaticAndSurvivesRelease) {
  ErrorNode* node = Common::Detail::OutOfMemoryNode();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->code, 0xFFF2u);
  EXPECT_EQ(node->size, 72u);
  EXPECT_EQ(node->tag.code, 0u);
  EXPECT_EQ(node->tag.line, 0u);
  const uint64_t before = node->count;

  {
    const Error held = [&] {
      // Adopt takes over a reference without adding one, so the count is raised first; otherwise
      // the release of held would leave it one below the starting value.
      Common::Detail::ReferenceNode(node);
      return Error::Adopt(node);
    }();
  }

  EXPECT_EQ(node->count, before);
  EXPECT_GE(node->count, 1u);
  EXPECT_EQ(Common::Detail::OutOfMemoryNode(), node);
}

TEST_F(ErrorNodesTest, CopiesReleasedOnSeveralThreadsFreeTheNodeOnce) {
  Error error = ForeignModule::Make(1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread makes 2000 * 2 copies, so the four together add and drop 16000 references. A
    // lost update would leave a count other than 1 after the joins or destroy the node early.
    threads.emplace_back([&error] {
      for (int round = 0; round < 2000; ++round) {
        Error copy = error;
        Error another = copy;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(CountOf(error), 1u);

  error = Common::Success;

  EXPECT_EQ(ForeignModule::destroyed, 1);
}

}  // namespace
