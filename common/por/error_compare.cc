#include "common/por/error_compare.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace Por::Util {
namespace {

using Common::ErrorNode;

uint32_t CodeOf(const ErrorNode* node) {
  return node == nullptr ? Common::kSuccessCode : node->code;
}

int Sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

// Orders two optional values where a present one is greater than a missing
// one. Returns 2 when both are present, so the caller compares the contents.
template <class T>
int ComparePresence(const T* left, const T* right) {
  if (left == nullptr && right == nullptr) return 0;
  if (right == nullptr) return 1;
  if (left == nullptr) return -1;
  return 2;
}

size_t WideLength(const char16_t* text) {
  size_t length = 0;
  while (text[length] != u'\0') ++length;
  return length;
}

// The values stored under one parameter name: wide text, narrow text, then
// the integer, whose order is reversed (the greater integer orders first).
int CompareParameterValues(const ErrorNode* left, const ErrorNode* right, const char* name) {
  const char16_t* leftWide = left->ops->GetWideParameter(left, name);
  const char16_t* rightWide = right->ops->GetWideParameter(right, name);
  int presence = ComparePresence(leftWide, rightWide);
  if (presence == 2) {
    size_t leftLength = WideLength(leftWide);
    size_t rightLength = WideLength(rightWide);
    if (leftLength != rightLength) return leftLength < rightLength ? -1 : 1;
    // The bytes of the storage as they lie in memory (little-endian: the low
    // byte of each code unit first), not the code unit values.
    int bytes = std::memcmp(leftWide, rightWide, leftLength * sizeof(char16_t));
    if (bytes != 0) return Sign(bytes);
  } else if (presence != 0) {
    return presence;
  }

  const char* leftNarrow = left->ops->GetNarrowParameter(left, name);
  const char* rightNarrow = right->ops->GetNarrowParameter(right, name);
  presence = ComparePresence(leftNarrow, rightNarrow);
  if (presence == 2) {
    int bytes = std::strcmp(leftNarrow, rightNarrow);
    if (bytes != 0) return Sign(bytes);
  } else if (presence != 0) {
    return presence;
  }

  int64_t leftInteger = left->ops->GetIntegerParameter(left, name);
  int64_t rightInteger = right->ops->GetIntegerParameter(right, name);
  if (leftInteger > rightInteger) return -1;
  if (leftInteger < rightInteger) return 1;
  return 0;
}

// The named parameters of two nodes of the same code.
int CompareParameters(const ErrorNode* left, const ErrorNode* right) {
  const char* leftNames = left->ops->GetParameterNames(left);
  const char* rightNames = right->ops->GetParameterNames(right);
  int presence = ComparePresence(leftNames, rightNames);
  if (presence != 2) return presence;

  std::string name;
  for (;;) {
    // A name ends at a comma; without a further comma there is no further
    // name, so a last name without a trailing comma is not compared.
    const char* leftEnd = std::strchr(leftNames, ',');
    const char* rightEnd = std::strchr(rightNames, ',');
    if (leftEnd == nullptr && rightEnd == nullptr) return 0;
    if (leftEnd == nullptr) return -1;
    if (rightEnd == nullptr) return 1;

    size_t leftLength = static_cast<size_t>(leftEnd - leftNames);
    size_t rightLength = static_cast<size_t>(rightEnd - rightNames);
    int bytes =
        std::memcmp(leftNames, rightNames, leftLength < rightLength ? leftLength : rightLength);
    if (bytes != 0) return Sign(bytes);
    if (leftLength != rightLength) return leftLength < rightLength ? -1 : 1;

    name.assign(leftNames, leftLength);
    int values = CompareParameterValues(left, right, name.c_str());
    if (values != 0) return values;

    leftNames = leftEnd + 1;
    rightNames = rightEnd + 1;
  }
}

// The node `depth` causes below `node` (the first node at depth 0).
const ErrorNode* NodeAt(const ErrorNode* node, size_t depth) {
  for (; depth > 0; --depth) node = node->next;
  return node;
}

}  // namespace

int CompareErrors(const Common::Error& left, const Common::Error& right) {
  // The order is recursive: codes decide first; for equal non-zero codes the
  // causes decide; only then the node's own parameters. So all codes along
  // both chains are compared first, and the parameters afterwards from the
  // deepest common pair back to the first nodes.
  const ErrorNode* leftNode = left.GetNode();
  const ErrorNode* rightNode = right.GetNode();
  size_t depth = 0;
  for (;;) {
    uint32_t leftCode = CodeOf(leftNode);
    uint32_t rightCode = CodeOf(rightNode);
    if (leftCode != rightCode) return leftCode < rightCode ? -1 : 1;
    if (leftCode == Common::kSuccessCode) break;
    leftNode = leftNode->next;
    rightNode = rightNode->next;
    ++depth;
  }
  // Both chains hold `depth` nodes with equal codes. Walking down again for
  // each level keeps this free of recursion and allocation; chains are short.
  while (depth > 0) {
    --depth;
    int parameters =
        CompareParameters(NodeAt(left.GetNode(), depth), NodeAt(right.GetNode(), depth));
    if (parameters != 0) return parameters;
  }
  return 0;
}

}  // namespace Por::Util
