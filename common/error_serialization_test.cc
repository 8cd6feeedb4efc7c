/*
 * Pins the serialized form of error chains from both sides. Some tests serialize real errors and
 * compare bytes or walk the restored chain; others assemble bytes by hand and restore them, which
 * reaches truncated, malformed and oversized inputs that no real error would produce. Nearly every
 * restore goes through a helper that gives the bytes a heap block of exactly their length. The
 * size limit used by two tests is process-wide state, so a scope object sets and resets it. A last
 * test covers the string pool, where restored line-tag texts live.
 */
#include "common/error_serialization.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/module_name.h"
#include "common/string_pool.h"

namespace {

using Common::Error;
using Common::ErrorNode;
using Common::String;

// The two tags differ in every field, so a round trip that gave one node's tag to the other node
// would show in the comparisons.
constexpr Common::LineTag kOuterTag = Common::MakeLineTag(
    "statistics/counter_service/impl/counter_service_host", "UpdateCounters", 160);
constexpr Common::LineTag kInnerTag = Common::MakeLineTag("dml/actions/update", "Perform", 77);

// Copies the bytes out, so the result stays valid after the serialized object is gone, even when
// that is a temporary within the same expression.
std::vector<uint8_t> Bytes(const Common::SerializedError& serialized) {
  return std::vector<uint8_t>(serialized.data.get(), serialized.data.get() + serialized.size);
}

// Restores from a heap copy of exactly `bytes`, so that AddressSanitizer
// catches any read outside them.
Error RestoreExactly(const std::vector<uint8_t>& bytes) {
  // For an empty input this still yields a non-null pointer to zero bytes, so reading even the
  // version byte would be caught.
  auto copy = std::make_unique<uint8_t[]>(bytes.size());
  // An empty vector may answer null from data(), which memcpy must not be given even for a size of
  // 0.
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  return Common::RestoreError(copy.get(), bytes.size());
}

// Counts nodes along the cause links; Success has no node and gives 0.
size_t ChainLength(const Error& error) {
  size_t length = 0;
  for (const ErrorNode* node = error.GetNode(); node != nullptr; node = node->next) ++length;
  return length;
}

// A chain of two: 0x024F0003 with a message, caused by 0x00F90005.
Error TwoNodeError() {
  Error error(0x024F0003, u"The counters \u00E9 failed \U0001F600", kOuterTag);
  error.SetCause(Error(0x00F90005, "inner", kInnerTag));
  return error;
}

// Builds serialized bytes by hand.
class Writer {
 public:
  Writer& Byte(uint8_t value) { return Raw(&value, 1); }
  // Integers are appended as they lie in memory, so the result matches the little-endian format
  // only on a little-endian host.
  Writer& Code(uint32_t value) { return Raw(&value, 4); }
  Writer& Int(int64_t value) { return Raw(&value, 8); }
  // Appends the text and its terminating zero. An empty text thus becomes a lone zero byte, which
  // is also how a node without a message is written.
  Writer& Text(std::string_view text) {
    Raw(text.data(), text.size());
    return Byte(0);
  }
  Writer& Raw(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), bytes, bytes + size);
    return *this;
  }
  // Code, line-tag code and message.
  Writer& NodeStart(uint32_t code, uint64_t tagCode, std::string_view message) {
    Code(code);
    Raw(&tagCode, 8);
    return Text(message);
  }
  std::vector<uint8_t> bytes_;
};

// Success has no node, so nothing may follow the version, not even an end byte. The same single
// byte must then read back as Success.
TEST(ErrorSerializationTest, SuccessIsTheVersionByteAlone) {
  const Common::SerializedError serialized = Common::SerializeError(Common::Success);

  EXPECT_EQ(Bytes(serialized), std::vector<uint8_t>{1});
  EXPECT_TRUE(RestoreExactly(Bytes(serialized)).IsSuccess());
}

TEST(ErrorSerializationTest, PlainNodeHasTheDocumentedBytes) {
  const Common::LineTag tag{0x0102030405060708ull, "f", "g", 9};
  const Common::SerializedError serialized = Common::SerializeError(Error(0x00AC0001, tag));

  const std::vector<uint8_t> expected = Writer()
                                            .Byte(1)
                                            .NodeStart(0x00AC0001, 0x0102030405060708ull, "")
                                            .Text("$module")
                                            .Byte('A')
                                            .Text(Common::kModuleName)
                                            .Text("$file")
                                            .Byte('A')
                                            .Text("f")
                                            .Text("$func")
                                            .Byte('A')
                                            .Text("g")
                                            .Text("$line")
                                            .Byte('N')
                                            .Int(9)
                                            .Byte(0)
                                            .bytes_;
  EXPECT_EQ(Bytes(serialized), expected);
}

TEST(ErrorSerializationTest, RoundTripKeepsCodesMessagesTagsAndParameters) {
  const Error original = TwoNodeError();

  const Error restored = RestoreExactly(Bytes(Common::SerializeError(original)));

  ASSERT_EQ(ChainLength(restored), 2u);
  const ErrorNode* restoredNode = restored.GetNode();
  // Walks both chains in step. The length check above guarantees a restored node for each original
  // one, since the original has two.
  for (const ErrorNode* node = original.GetNode(); node != nullptr; node = node->next) {
    SCOPED_TRACE(node->code);
    ASSERT_NE(restoredNode, nullptr);
    EXPECT_EQ(restoredNode->code, node->code);
    String expectedMessage, restoredMessage;
    node->ops->GetMessage(node, expectedMessage);
    restoredNode->ops->GetMessage(restoredNode, restoredMessage);
    EXPECT_EQ(restoredMessage, expectedMessage);
    EXPECT_EQ(restoredNode->tag.code, node->tag.code);
    EXPECT_STREQ(restoredNode->tag.file, node->tag.file);
    EXPECT_STREQ(restoredNode->tag.function, node->tag.function);
    EXPECT_EQ(restoredNode->tag.line, node->tag.line);
    // Compares addresses, not texts. The original tag points at literals of this program; a
    // restored tag with the same pointer would mean that the text had been shared instead of
    // rebuilt from the bytes.
    EXPECT_NE(restoredNode->tag.file, node->tag.file) << "the file text must come from the pool";
    EXPECT_STREQ(restoredNode->ops->GetParameterNames(restoredNode), "$module");
    EXPECT_STREQ(restoredNode->ops->GetNarrowParameter(restoredNode, "$module"),
                 Common::kModuleName);
    // The module name was written as an 'A' record, so the other two lookups must answer as if the
    // parameter were absent: null for UTF-16 and 0 for the integer.
    EXPECT_EQ(restoredNode->ops->GetWideParameter(restoredNode, "$module"), nullptr);
    EXPECT_EQ(restoredNode->ops->GetIntegerParameter(restoredNode, "$module"), 0);
    restoredNode = restoredNode->next;
  }
}

TEST(ErrorSerializationTest, RestoredNodesOutliveTheBytesAndCloneCompletely) {
  Error restored;
  {
    // The serialized bytes die at the end of this block. Any restored text that still pointed into
    // them would be read after its release by the checks below, which AddressSanitizer reports.
    Common::SerializedError serialized = Common::SerializeError(TwoNodeError());
    restored = Common::RestoreError(serialized.data.get(), serialized.size);
  }
  const ErrorNode* node = restored.GetNode();

  // Clones only the first node of the chain of two. Clone hands over one reference, which Adopt
  // takes without adding another, and the copy has no cause although its source has one.
  const Error clone = Error::Adopt(node->ops->Clone(node));

  EXPECT_EQ(clone.GetMessage(), restored.GetMessage());
  EXPECT_EQ(clone.GetNode()->next, nullptr);
  EXPECT_STREQ(clone.GetNode()->ops->GetNarrowParameter(clone.GetNode(), "$module"),
               Common::kModuleName);
}

TEST(ErrorSerializationTest, RestoredParametersAnswerOnlyTheirOwnType) {
  const std::vector<uint8_t> bytes = Writer()
                                         .Byte(1)
                                         .NodeStart(5, 6, "m")
                                         .Text("count")
                                         .Byte('N')
                                         .Int(-42)
                                         .Text("name")
                                         .Byte('A')
                                         .Text("narrow")
                                         .Text("wide")
                                         .Byte('W')
                                         .Text("w\xC3\xA9")
                                         .Text("a,b")
                                         .Byte('A')
                                         .Text("comma")
                                         .Text("count")
                                         .Byte('A')
                                         .Text("second of the name")
                                         .Byte(0)
                                         .bytes_;

  const Error restored = RestoreExactly(bytes);

  const ErrorNode* node = restored.GetNode();
  ASSERT_NE(node, nullptr);
  // The list is a plain join of the names, so "a,b" looks like two entries there. Lookups compare
  // whole record names instead: "a,b" answers, "a" does not.
  EXPECT_STREQ(node->ops->GetParameterNames(node), "count,name,wide,a,b,count");
  EXPECT_EQ(node->ops->GetIntegerParameter(node, "count"), -42);
  // The search stops at the first "count", an integer, and answers null to a narrow lookup. It
  // does not go on to the later 'A' record of the same name.
  EXPECT_EQ(node->ops->GetNarrowParameter(node, "count"), nullptr)
      << "the first record of a name answers";
  EXPECT_STREQ(node->ops->GetNarrowParameter(node, "name"), "narrow");
  EXPECT_EQ(node->ops->GetIntegerParameter(node, "name"), 0);
  EXPECT_EQ(node->ops->GetWideParameter(node, "name"), nullptr);
  // Must stay an ASSERT, because the next line builds a String from the pointer.
  ASSERT_NE(node->ops->GetWideParameter(node, "wide"), nullptr);
  EXPECT_EQ(String(node->ops->GetWideParameter(node, "wide")), u"w\u00E9");
  EXPECT_STREQ(node->ops->GetNarrowParameter(node, "a,b"), "comma");
  EXPECT_EQ(node->ops->GetNarrowParameter(node, "a"), nullptr);
  EXPECT_EQ(node->ops->GetNarrowParameter(node, "missing"), nullptr);
  EXPECT_EQ(node->ops->GetNarrowParameter(node, nullptr), nullptr);
  EXPECT_EQ(node->tag.file, nullptr);
  EXPECT_EQ(node->tag.line, 0u);
  EXPECT_EQ(restored.GetMessage(), u"m");
}

TEST(ErrorSerializationTest, RestoredParametersSerializeAgainUnchanged) {
  // Uses unique names without commas on purpose. Serializing works from the joined name list, so a
  // repeated name or one like "a,b" would not come back as the same records. The three "$" records
  // have to return through the line tag, once each and after the parameters.
  const std::vector<uint8_t> bytes = Writer()
                                         .Byte(1)
                                         .NodeStart(5, 6, "m")
                                         .Text("count")
                                         .Byte('N')
                                         .Int(-42)
                                         .Text("name")
                                         .Byte('A')
                                         .Text("narrow")
                                         .Text("wide")
                                         .Byte('W')
                                         .Text("w\xC3\xA9")
                                         .Text("$file")
                                         .Byte('A')
                                         .Text("file")
                                         .Text("$func")
                                         .Byte('A')
                                         .Text("func")
                                         .Text("$line")
                                         .Byte('N')
                                         .Int(0x100000007)
                                         .Byte(0)
                                         .bytes_;

  const Error restored = RestoreExactly(bytes);
  std::vector<uint8_t> expected = bytes;
  // The integer of "$line" fills the 8 bytes before the node's end byte, at size - 9 to size - 2.
  // 0x100000007 is stored as 07 00 00 00 01 00 00 00, so its fifth byte, the 01, lies at size - 5.
  // Clearing it leaves the 7 that the restored tag holds.
  expected[expected.size() - 5] = 0;  // only the low 32 bits of the line are kept

  EXPECT_EQ(restored.GetNode()->tag.line, 7u);
  EXPECT_EQ(Bytes(Common::SerializeError(restored)), expected);
}

TEST(ErrorSerializationTest, InputsThatAreNotAnErrorGiveSuccess) {
  const std::vector<uint8_t> valid = Bytes(Common::SerializeError(TwoNodeError()));
  std::vector<uint8_t> version2 = valid;
  version2[0] = 2;
  std::vector<uint8_t> zeroCode = valid;
  // Bytes 1 to 4 hold the code of the first node, right after the version byte. The rest stays
  // valid, so only the zero code can be the reason for Success.
  std::memset(zeroCode.data() + 1, 0, 4);
  // The twelve-byte case is one short of the fixed start of a node: 1 version byte, 4 for the code
  // and 8 for the line-tag code make 13, and the message has not even begun.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"version byte only", {1}},
      {"twelve bytes", std::vector<uint8_t>(valid.begin(), valid.begin() + 12)},
      {"version 2", version2},
      {"first code 0", zeroCode},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RestoreExactly(c.bytes).GetNode(), nullptr);
  }
}

TEST(ErrorSerializationTest, TruncatedBytesGiveTheNodesRestoredSoFar) {
  const std::vector<uint8_t> valid = Bytes(Common::SerializeError(TwoNodeError()));
  size_t firstNodeEnd = 0;  // found as the shortest prefix that restores one node
  // Tries every prefix, from no bytes at all to the complete form.
  for (size_t length = 0; length <= valid.size(); ++length) {
    SCOPED_TRACE(length);
    const Error restored =
        RestoreExactly(std::vector<uint8_t>(valid.begin(), valid.begin() + length));
    const size_t nodes = ChainLength(restored);
    if (nodes == 1 && firstNodeEnd == 0) firstNodeEnd = length;
    // Before firstNodeEnd is found, no node may appear; from that length on, the first node must
    // stay for each longer prefix; the second may appear only with the very last byte. The
    // variable is set before this line runs, so the prefix that first gives a node already expects
    // 1.
    const size_t expected = length == valid.size() ? 2 : (firstNodeEnd != 0 ? 1 : 0);
    EXPECT_EQ(nodes, expected);
    if (nodes >= 1) {
      EXPECT_EQ(restored.GetCode(), 0x024F0003u);
    }
  }
  // The search must have found a prefix at all, and a node cannot be complete within its 13 fixed
  // bytes, because the message terminator and the end byte still follow.
  EXPECT_GT(firstNodeEnd, 13u);
  EXPECT_EQ(valid[firstNodeEnd - 1], 0)
      << "one node is restored exactly when its end byte is there";
}

TEST(ErrorSerializationTest, MalformedSecondNodeIsDroppedAndTheFirstKept) {
  // The lambda returns the Writer by value. The chain yields a reference to a temporary, and the
  // deduced return type copies it before the temporary dies, so each case extends its own copy of
  // the valid first node.
  const auto first = [] { return Writer().Byte(1).NodeStart(1, 2, "first").Byte(0); };
  // Each case breaks the second node at another stage of reading. In "fewer than 12 bytes left"
  // the 4-byte code and 7 more bytes make 11, one less than code and line-tag code need; "second
  // code 0 stops" is complete in form but carries the code that stands for no error.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"unknown type", first().NodeStart(3, 4, "m").Text("p").Byte('X').Int(0).Byte(0).bytes_},
      {"short integer", first().NodeStart(3, 4, "m").Text("p").Byte('N').Raw("\1\2\3\4", 4).bytes_},
      {"unterminated text",
       first().NodeStart(3, 4, "m").Text("p").Byte('A').Raw("abcdefgh", 8).bytes_},
      {"unterminated message", first().Code(3).Int(4).Raw("message!", 8).bytes_},
      {"no end byte", first().NodeStart(3, 4, "m").Text("p").Byte('N').Int(1).bytes_},
      {"second code 0 stops", first().NodeStart(0, 4, "m").Byte(0).bytes_},
      {"fewer than 12 bytes left", first().Code(3).Raw("1234567", 7).bytes_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Error restored = RestoreExactly(c.bytes);
    EXPECT_EQ(ChainLength(restored), 1u);
    EXPECT_EQ(restored.GetCode(), 1u);
    EXPECT_EQ(restored.GetMessage(), u"first");
  }
}

// Lowers the size limit of restored nodes for the lifetime of the object.
class ScopedNodeSizeLimit {
 public:
  explicit ScopedNodeSizeLimit(uint64_t limit) {
    Common::Detail::SetRestoredNodeSizeLimitForTesting(limit);
  }
  ~ScopedNodeSizeLimit() { Common::Detail::SetRestoredNodeSizeLimitForTesting(0); }
  ScopedNodeSizeLimit(const ScopedNodeSizeLimit&) = delete;
  ScopedNodeSizeLimit& operator=(const ScopedNodeSizeLimit&) = delete;
};

TEST(ErrorSerializationTest, AFirstNodeTooLargeForARecordRestoresAsOutOfMemoryNotSuccess) {
  // The second node is small enough to fit. It is there to show that reading ends at the node that
  // was refused, and that the chain does not go on behind the out-of-memory node.
  const std::vector<uint8_t> bytes = Writer()
                                         .Byte(1)
                                         .NodeStart(0x024F0003, 2, std::string(200, 'x'))
                                         .Byte(0)
                                         .NodeStart(5, 6, "")
                                         .Byte(0)
                                         .bytes_;
  const ScopedNodeSizeLimit limit(300);  // the 200 units alone take 402 bytes

  const Error restored = RestoreExactly(bytes);

  EXPECT_EQ(restored.GetCode(), Common::kOutOfMemoryCode)
      << "a deep-copied failure became a success";
  EXPECT_EQ(ChainLength(restored), 1u) << "the chain ends at the node that could not be held";
}

TEST(ErrorSerializationTest, ALaterNodeTooLargeForARecordEndsTheChainWithOutOfMemory) {
  const std::vector<uint8_t> bytes = Writer()
                                         .Byte(1)
                                         .NodeStart(1, 2, "first")
                                         .Byte(0)
                                         .NodeStart(3, 4, std::string(200, 'x'))
                                         .Byte(0)
                                         .bytes_;
  // Lies between the two nodes: the one with "first" fits under it, while 200 units and a
  // terminator, 402 bytes, do not.
  const ScopedNodeSizeLimit limit(300);

  const Error restored = RestoreExactly(bytes);

  ASSERT_EQ(ChainLength(restored), 2u);
  EXPECT_EQ(restored.GetCode(), 1u);
  EXPECT_EQ(restored.GetCause().GetCode(), Common::kOutOfMemoryCode);
}

TEST(ErrorSerializationTest, RandomAndCorruptedBytesNeverReadOutside) {
  const std::vector<uint8_t> valid = Bytes(Common::SerializeError(TwoNodeError()));
  // A fixed seed makes mt19937 give the same sequence on each run, so a failing round can be
  // repeated.
  std::mt19937 random(20240611);
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> bytes;
    // Even rounds overwrite one to four bytes of a valid chain, which keeps most of its structure
    // and gets deep into the reader. Odd rounds use 0 to 63 random bytes.
    if (round % 2 == 0) {
      bytes = valid;
      const int flips = 1 + static_cast<int>(random() % 4);
      for (int i = 0; i < flips; ++i)
        bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
    } else {
      bytes.resize(random() % 64);
      // About one byte in four is forced to 0, so that terminators and node ends turn up often
      // enough for short inputs to form records. Without the version byte set below, nearly all of
      // these inputs would be refused at once.
      for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random() % 4 == 0 ? 0 : random());
      if (!bytes.empty()) bytes[0] = 1;
    }

    const Error restored = RestoreExactly(bytes);

    // Whatever was restored must be usable and serialize again.
    for (const ErrorNode* node = restored.GetNode(); node != nullptr; node = node->next) {
      String message;
      node->ops->GetMessage(node, message);
      EXPECT_NE(node->code, 0u);
      EXPECT_NE(node->ops->GetParameterNames(node), nullptr);
    }
    // The result is not compared, as damaged input has no expected form. The call walks every
    // restored name, value and tag text, so a bad pointer or a lost terminator would surface here.
    Common::SerializeError(restored);
  }
}

TEST(StringPoolTest, EqualTextsAreInternedOnce) {
  // Two string objects with buffers of their own, so equal results can come only from comparing
  // the texts, not from the addresses passed in.
  const std::string first = "common/string_pool_test";
  const std::string second = first;

  const char* a = Common::InternString(first);
  const char* b = Common::InternString(second);
  const char* c = Common::InternString("common/other");

  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_STREQ(a, "common/string_pool_test");
  // The explicit length 17 covers the 12 characters, the zero and "tail"; without it the view
  // would end at the zero by itself. The pool must cut the text there and return the entry made
  // for "common/other".
  EXPECT_EQ(Common::InternString(std::string_view("common/other\0tail", 17)), c);
}

}  // namespace
