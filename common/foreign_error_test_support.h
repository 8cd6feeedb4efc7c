// Error nodes made the way another host may make them, for tests of code
// that copies, compares or serializes errors it did not make.
//
// A foreign node has its own operations table and answers its parameters
// and its parameter-name list from a description the test keeps, in any
// list form the node layout allows: null, empty, names with or without a
// comma after the last one.
//
//   using namespace Common::Testing;
//   const ForeignNodeDescription description{
//       "count,name,", {IntegerParameter("count", 7), NarrowParameter("name", "a")}};
//   Common::Error error = Common::Testing::MakeForeignError(0x017E0004, &description);
//
// The description must outlive the error and every clone of its node. Tests
// only.
#ifndef COMMON_FOREIGN_ERROR_TEST_SUPPORT_H_
#define COMMON_FOREIGN_ERROR_TEST_SUPPORT_H_

#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"

namespace Common::Testing {

struct ForeignParameter {
  std::string name;
  int64_t integer = 0;                 // answered for every name of the list
  std::optional<std::string> narrow;   // answered when set
  std::optional<std::u16string> wide;  // answered when set
};

inline ForeignParameter IntegerParameter(std::string name, int64_t value) {
  return ForeignParameter{std::move(name), value, std::nullopt, std::nullopt};
}
inline ForeignParameter NarrowParameter(std::string name, std::string value) {
  return ForeignParameter{std::move(name), 0, std::move(value), std::nullopt};
}
inline ForeignParameter WideParameter(std::string name, std::u16string value) {
  return ForeignParameter{std::move(name), 0, std::nullopt, std::move(value)};
}

struct ForeignNodeDescription {
  const char* names;  // the parameter-name list as the node answers it; may be null
  std::vector<ForeignParameter> parameters;
};

namespace Detail {

// The record: the 80 bytes of a node with a message field (no message), then
// a pointer to the description.
struct ForeignNode {
  ErrorNodeWithMessage header;
  const ForeignNodeDescription* description;
};

inline const ForeignNodeDescription& DescriptionOf(const ErrorNode* node) {
  return *reinterpret_cast<const ForeignNode*>(node)->description;
}

inline const ForeignParameter* FindForeign(const ErrorNode* node, const char* name) {
  if (name == nullptr) return nullptr;
  for (const ForeignParameter& parameter : DescriptionOf(node).parameters) {
    if (parameter.name == name) return &parameter;
  }
  return nullptr;
}

inline const ErrorNodeOps kForeignOps = {
    [](ErrorNode* node) { ::operator delete(node); },
    [](const ErrorNode* node) -> ErrorNode* {
      auto* copy = static_cast<ErrorNode*>(::operator new(sizeof(ForeignNode), std::nothrow));
      if (copy == nullptr) return nullptr;
      std::memcpy(static_cast<void*>(copy), node, sizeof(ForeignNode));
      copy->count = 1;
      copy->next = nullptr;
      return copy;
    },
    [](const ErrorNode*, String& out) { out.clear(); },
    [](const ErrorNode* node, const char* name) -> int64_t {
      const ForeignParameter* parameter = FindForeign(node, name);
      return parameter == nullptr ? 0 : parameter->integer;
    },
    [](const ErrorNode* node, const char* name) -> const char* {
      const ForeignParameter* parameter = FindForeign(node, name);
      return parameter == nullptr || !parameter->narrow ? nullptr : parameter->narrow->c_str();
    },
    [](const ErrorNode* node, const char* name) -> const char16_t* {
      const ForeignParameter* parameter = FindForeign(node, name);
      return parameter == nullptr || !parameter->wide ? nullptr : parameter->wide->c_str();
    },
    [](const ErrorNode* node) { return DescriptionOf(node).names; },
};

}  // namespace Detail

// An error whose one node is foreign (see the file comment), with `code`
// (not 0) and an all-zero line tag. Throws std::bad_alloc.
inline Error MakeForeignError(uint32_t code, const ForeignNodeDescription* description) {
  auto* node = static_cast<Detail::ForeignNode*>(::operator new(sizeof(Detail::ForeignNode)));
  std::memset(static_cast<void*>(node), 0, sizeof(Detail::ForeignNode));
  node->header.header.count = 1;
  node->header.header.code = code;
  node->header.header.ops = &Detail::kForeignOps;
  node->header.header.size = sizeof(Detail::ForeignNode);
  node->description = description;
  return Error::Adopt(&node->header.header);
}

}  // namespace Common::Testing

#endif  // COMMON_FOREIGN_ERROR_TEST_SUPPORT_H_
