/*
 * Checks the order CompareErrors gives to failures by building small error chains whose nodes
 * answer from a table local to these tests. MakeFake turns a code, a name list, parameters and an
 * optional cause into an Error; the lookups in kFakeOps then search those parameters through Find
 * when the comparison asks for a value. One test runs a table of pairs in both directions, the
 * other compares two chains thousands of nodes deep.
 */
#include "common/por/error_compare.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/line_tag.h"

namespace {

using Common::Error;
using Common::ErrorNode;

// One named parameter of a test node; null texts are absent values.
struct FakeParameter {
  const char* name;
  const char16_t* wide;
  const char* narrow;
  // Has no absent state of its own: the helpers for text values leave it at 0, which is also what
  // a missing parameter reads as.
  int64_t integer;
};

// An error node of another module, answering the parameters it is given
// through its own operations table, as host nodes do.
struct FakeNode : ErrorNode {
  // Null means no list, while an empty string is still a list. Kept apart from `parameters`, so a
  // row can name a parameter that has no values, or hold a value whose name lacks its closing
  // comma and must not be read.
  const char* names = nullptr;
  std::vector<FakeParameter> parameters;
};

// The cast holds only for nodes made by MakeFake, the one place that hands out kFakeOps. The first
// entry with the name wins, and the pointer stays valid while the node's vector is left unchanged.
const FakeParameter* Find(const ErrorNode* node, const char* name) {
  for (const FakeParameter& parameter : static_cast<const FakeNode*>(node)->parameters) {
    if (std::strcmp(parameter.name, name) == 0) return &parameter;
  }
  return nullptr;
}

// Entries are matched by position. The first deletes through FakeNode, so that the vector is
// destroyed along with the ErrorNode part. The three lookups turn an unknown name into 0 or null,
// and the last entry hands out the name list.
const Common::ErrorNodeOps kFakeOps = {
    [](ErrorNode* node) { delete static_cast<FakeNode*>(node); },
    [](const ErrorNode*) -> ErrorNode* { return nullptr; },
    [](const ErrorNode*, Common::String& out) { out.clear(); },
    [](const ErrorNode* node, const char* name) -> int64_t {
      const FakeParameter* parameter = Find(node, name);
      return parameter == nullptr ? 0 : parameter->integer;
    },
    [](const ErrorNode* node, const char* name) -> const char* {
      const FakeParameter* parameter = Find(node, name);
      return parameter == nullptr ? nullptr : parameter->narrow;
    },
    [](const ErrorNode* node, const char* name) -> const char16_t* {
      const FakeParameter* parameter = Find(node, name);
      return parameter == nullptr ? nullptr : parameter->wide;
    },
    [](const ErrorNode* node) { return static_cast<const FakeNode*>(node)->names; },
};

Error MakeFake(uint32_t code, const char* names, std::vector<FakeParameter> parameters = {},
               const Error& cause = Common::Success) {
  auto* node = new FakeNode;
  node->count = 1;
  node->code = code;
  node->reserved0 = 0;
  node->next = nullptr;
  node->ops = &kFakeOps;
  node->tag = Common::LineTag{0, "", "", 0};
  // Covers the ErrorNode part only, not the members FakeNode adds.
  node->size = sizeof(ErrorNode);
  node->reserved1 = 0;
  node->names = names;
  node->parameters = std::move(parameters);
  Error error = Error::Adopt(node);
  // The default Success is skipped, which leaves `next` null as set above.
  if (cause.IsFailure()) error.SetCause(cause);
  return error;
}

FakeParameter Integer(const char* name, int64_t value) { return {name, nullptr, nullptr, value}; }
FakeParameter Wide(const char* name, const char16_t* value) { return {name, value, nullptr, 0}; }
FakeParameter Narrow(const char* name, const char* value) { return {name, nullptr, value, 0}; }

// The two tags differ in file, name and number, so the row that uses them shows that no part of a
// tag counts.
constexpr Common::LineTag kTagA = Common::MakeLineTag("common/por/error_compare_test", "A", 10);
constexpr Common::LineTag kTagB = Common::MakeLineTag("common/por/other", "B", 20);

struct OrderCase {
  const char* description;
  Error left;
  Error right;
  int expected;
};

// Many rows are picked so that a plainer rule would answer differently. u"ab" orders after u"b"
// because length 2 against 1 decides before the text does. U+0100 is stored as 00 01 and U+00FF as
// FF 00, so the larger code unit orders first. In the row on the deepest parameters, the inner
// integers 5 and 3 give -1, although the outer 1 and 9 alone would give 1.
TEST(CompareErrorsTest, OrdersByCodeCauseAndParametersAndIsAntisymmetric) {
  const std::vector<OrderCase> cases = {
      {"success against success", Common::Success, Common::Success, 0},
      {"smaller code first", MakeFake(1, nullptr), MakeFake(2, nullptr), -1},
      {"codes compare unsigned", MakeFake(0xFFFFFFFFu, nullptr), MakeFake(1, nullptr), 1},
      {"success counts as code 0", Common::Success, MakeFake(5, nullptr), -1},
      {"messages and line tags take no part", Error(0x00FA000A, u"one", kTagA),
       Error(0x00FA000A, "another text", kTagB), 0},
      {"different cause codes decide", MakeFake(7, nullptr, {}, MakeFake(3, nullptr)),
       MakeFake(7, nullptr, {}, MakeFake(4, nullptr)), -1},
      {"a cause orders after no cause", MakeFake(7, nullptr, {}, MakeFake(3, nullptr)),
       MakeFake(7, nullptr), 1},
      {"the cause decides before the parameters",
       MakeFake(7, "a,", {Integer("a", 1)}, MakeFake(3, nullptr)),
       MakeFake(7, "a,", {Integer("a", 9)}, MakeFake(4, nullptr)), -1},
      {"no name lists are equal", MakeFake(7, nullptr), MakeFake(7, nullptr), 0},
      {"a name list orders after none", MakeFake(7, ""), MakeFake(7, nullptr), 1},
      {"the list that runs out first is smaller", MakeFake(7, "a,"), MakeFake(7, "a,b,"), -1},
      {"text after the last comma takes no part", MakeFake(7, "a,b", {Integer("b", 5)}),
       MakeFake(7, "a,", {}), 0},
      {"a list without a comma has no names", MakeFake(7, "$module"), MakeFake(7, "x"), 0},
      {"names compare as bytes", MakeFake(7, "a,"), MakeFake(7, "b,"), -1},
      {"a prefix name orders first", MakeFake(7, "ab,"), MakeFake(7, "a,"), 1},
      {"names compare unsigned", MakeFake(7, "\xC3\xA9,"), MakeFake(7, "z,"), 1},
      {"a wide value orders after none", MakeFake(7, "a,", {Wide("a", u"x")}), MakeFake(7, "a,"),
       1},
      {"the shorter wide value first", MakeFake(7, "a,", {Wide("a", u"ab")}),
       MakeFake(7, "a,", {Wide("a", u"b")}), 1},
      {"wide values compare by stored bytes, low byte first",
       MakeFake(7, "a,", {Wide("a", u"\u0100")}), MakeFake(7, "a,", {Wide("a", u"\u00FF")}), -1},
      {"a narrow value orders after none", MakeFake(7, "a,", {Narrow("a", "")}), MakeFake(7, "a,"),
       1},
      {"narrow values compare as bytes", MakeFake(7, "a,", {Narrow("a", "abc")}),
       MakeFake(7, "a,", {Narrow("a", "abd")}), -1},
      {"the wide value decides before the narrow one", MakeFake(7, "a,", {{"a", u"a", "z", 0}}),
       MakeFake(7, "a,", {{"a", u"b", "a", 0}}), -1},
      {"the greater integer orders first", MakeFake(7, "a,", {Integer("a", 5)}),
       MakeFake(7, "a,", {Integer("a", 3)}), -1},
      {"a missing integer counts as 0", MakeFake(7, "a,", {Integer("a", -1)}), MakeFake(7, "a,"),
       1},
      {"equal values go on with the next name",
       MakeFake(7, "a,b,", {Integer("a", 1), Narrow("b", "x")}),
       MakeFake(7, "a,b,", {Integer("a", 1), Narrow("b", "y")}), -1},
      {"the deepest parameters decide first",
       MakeFake(7, "a,", {Integer("a", 1)}, MakeFake(3, "a,", {Integer("a", 5)})),
       MakeFake(7, "a,", {Integer("a", 9)}, MakeFake(3, "a,", {Integer("a", 3)})), -1},
      {"equal chains with parameters",
       MakeFake(7, "a,", {Wide("a", u"w")}, MakeFake(3, "b,", {Narrow("b", "n")})),
       MakeFake(7, "a,", {Wide("a", u"w")}, MakeFake(3, "b,", {Narrow("b", "n")})), 0},
  };
  for (const OrderCase& row : cases) {
    SCOPED_TRACE(row.description);
    EXPECT_EQ(Por::Util::CompareErrors(row.left, row.right), row.expected);
    // Swapping the sides must flip the sign; a row that expects 0 must give 0 both ways.
    EXPECT_EQ(Por::Util::CompareErrors(row.right, row.left), -row.expected) << "not antisymmetric";
  }
}

// Each side ends up with 3,000 nodes of code 2 above one node of code 1. The codes match at each
// level, so nothing decides early and the comparison has to reach the last node.
TEST(CompareErrorsTest, ComparesALongChainWithoutRecursion) {
  Error left = MakeFake(1, nullptr);
  Error right = MakeFake(1, nullptr);
  for (int i = 0; i < 3000; ++i) {
    Error nextLeft = MakeFake(2, nullptr);
    // The chain built so far becomes the cause of the new node, so it grows at its head.
    nextLeft.SetCause(left);
    left = nextLeft;
    Error nextRight = MakeFake(2, nullptr);
    nextRight.SetCause(right);
    right = nextRight;
  }
  EXPECT_EQ(Por::Util::CompareErrors(left, right), 0);
}

}  // namespace
