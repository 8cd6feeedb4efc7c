// Unit paths with arbitrary text. The first byte picks the tree to place
// into (a fixed tree of add-on and host units, none, nil, a decoded tree, a
// root array holding one) and the factory; a decoded unit follows
// (value_tree_model.h), then the path, read as UTF-8 (malformed sequences
// become U+FFFD, encoded surrogates and overlong zeros come through as the
// units they denote). On the fixed tree the path is looked up, walked and
// removed: refusals are the expected Common::Error values, a refused
// removal leaves the tree unchanged, and escaping must round-trip. The unit
// is placed at the path and the result checked against a model of the
// placement (the walk's segments opened in a model of the merging
// accumulator): the same tree, or the same refusal with the root handed
// back unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/por/const_data_accessor.h"
#include "common/por/copy_unit.h"
#include "common/por/equality.h"
#include "common/por/host_factory_test_support.h"
#include "common/por/in_memory_unit_factory.h"
#include "common/por/path_utils.h"
#include "common/por/value_tree.h"
#include "common/utf.h"
#include "fuzz/value_tree_model.h"

namespace {

using Por::UnitPtr;
using Por::Construction::UnitFactory;

using Por::Testing::HostFactory;

UnitFactory& AddonFactory() { return Por::Construction::GetSharedUnitFactory(); }

void Set(Por::Construction::Unit& composite, const char* name, UnitPtr unit, UnitFactory& factory) {
  Por::Util::AddPropertyWithUnit(composite, Por::PropertyName(std::string_view(name)),
                                 std::move(unit), factory);
}

// {V: [10, {x: 1}, []], W: {x: 1, "a.b": {"^": nil}, "": 2, "&d;": 3} with a
// trait, N: nil}; W and its members come from the host's factory.
UnitPtr MakeTree() {
  UnitFactory& addon = AddonFactory();
  UnitFactory& host = HostFactory();
  UnitPtr root = addon.CreateComposite();
  UnitPtr list = addon.CreateArray();
  Por::Util::AppendArrayElement(*list, addon.CreateQWord(10));
  UnitPtr element = host.CreateComposite();
  Set(*element, "x", addon.CreateQWord(1), host);
  Por::Util::AppendArrayElement(*list, std::move(element));
  Por::Util::AppendArrayElement(*list, host.CreateArray());
  UnitPtr w = host.CreateComposite();
  Set(*w, "x", host.CreateQWord(1), host);
  UnitPtr inner = addon.CreateComposite();
  Set(*inner, "^", host.CreateNil(), addon);
  Set(*w, "a.b", std::move(inner), host);
  Set(*w, "", addon.CreateSDWord(2), addon);
  Set(*w, "&d;", host.CreateSDWord(3), host);
  Por::Util::AddTrait(*w, "Marked", host.CreateNil(), host);
  Set(*root, "V", std::move(list), addon);
  Set(*root, "W", std::move(w), host);
  Set(*root, "N", addon.CreateNil(), addon);
  return root;
}

const Por::View::Unit& Tree() {
  static const UnitPtr tree = MakeTree();
  return *tree;
}

class CountingWalker final : public Por::Util::PathWalker {
 public:
  void OnSegment(const std::string&) override { ++segments; }
  void OnEmptyPath() override { ++empty; }
  size_t segments = 0;
  size_t empty = 0;
};

void CheckEscaping(const Common::String& text) {
  Common::String escaped = Por::Util::EscapePathSegment(text);
  if (escaped.find(u'.') != Common::String::npos || escaped.find(u'^') != Common::String::npos)
    std::abort();
  Por::Util::UnescapePathSegment(escaped);
  if (text.find(u'&') == Common::String::npos && escaped != text) std::abort();
}

void CheckLookup(const Common::String& path) {
  UnitPtr tree = Por::Util::CopyUnit(Tree(), AddonFactory());
  try {
    const Por::View::Unit* view =
        Por::Util::FindUnitByPath(static_cast<const Por::View::Unit*>(tree.get()), path);
    if (view != Por::Util::FindUnitByPath(tree.get(), path)) std::abort();
  } catch (const Common::Error&) {
    // An index past an array's end.
  }
  if (Por::Util::FindUnitByPath(static_cast<Por::Construction::Unit*>(nullptr), path) != nullptr)
    std::abort();

  CountingWalker walker;
  try {
    Por::Util::WalkPath(path, walker);
    if (path.empty() != (walker.empty == 1)) std::abort();
  } catch (const Common::Error&) {
    if (walker.empty != 0) std::abort();
  }
}

void CheckRemoval(const Common::String& path) {
  UnitPtr tree = Por::Util::CopyUnit(Tree(), AddonFactory());
  try {
    Por::Util::RemoveUnitAtPath(*tree, path);
  } catch (const Common::Error&) {
    if (!Por::Util::AreUnitsEqual(*tree, Tree())) std::abort();
  }
}

// The walk's segments of a well-formed path, unescaped, as UTF-8.
std::vector<std::string> WalkSegments(const Common::String& path) {
  std::vector<std::string> segments;
  size_t start = 1;
  for (;;) {
    const size_t next = path.find(u'.', start);
    Common::String segment =
        path.substr(start, next == Common::String::npos ? Common::String::npos : next - start);
    Por::Util::UnescapePathSegment(segment);
    segments.push_back(Common::ToUtf8(segment));
    if (next == Common::String::npos) return segments;
    start = next + 1;
  }
}

// Reads a lookup's array index: decimal digits with spaces around them,
// fitting in 64 bits (path_utils.h).
bool ParseIndex(const Common::String& segment, uint64_t& index) {
  size_t i = 0;
  while (i < segment.size() && segment[i] == u' ') ++i;
  const size_t digits = i;
  uint64_t value = 0;
  for (; i < segment.size() && segment[i] >= u'0' && segment[i] <= u'9'; ++i) {
    const uint64_t digit = segment[i] - u'0';
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  if (i == digits) return false;
  while (i < segment.size() && segment[i] == u' ') ++i;
  if (i != segment.size()) return false;
  index = value;
  return true;
}

// What the placement's removal check refuses on a root array: the lenient
// lookup of the path (path_utils.h) failing with the out-of-range error
// 0x00FA000F, or finding a unit held by an array (the type mismatch
// 0x00FA000A, as removing it would be). 0 when neither.
uint32_t LookupRefusal(const model::Node& root, const Common::String& path) {
  const auto isSeparator = [](char16_t c) { return c == u'.' || c == u'^'; };
  const model::Node* unit = &root;
  const model::Node* parent = nullptr;
  size_t position = 0;
  while (unit != nullptr) {
    if (position < path.size() && isSeparator(path[position])) ++position;
    size_t end = position;
    while (end < path.size()) {
      const char16_t c = path[end];
      if (!isSeparator(c)) {
        ++end;
      } else if (end + 1 < path.size() && path[end + 1] == c) {
        end += 2;
      } else {
        break;
      }
    }
    Common::String segment = path.substr(position, end - position);
    position = end;
    if (segment.empty()) break;
    parent = unit;
    if (unit->type == Por::kArrayIndex) {
      uint64_t index = 0;
      if (!ParseIndex(segment, index)) {
        unit = nullptr;
      } else if (index >= unit->elements.size()) {
        return 0x00FA000F;
      } else {
        unit = unit->elements[index].get();
      }
    } else if (unit->type == Por::kCompositeIndex) {
      Por::Util::UnescapePathSegment(segment);
      unit = model::FindProperty(const_cast<model::Node&>(*unit), Common::ToUtf8(segment));
    } else {
      unit = nullptr;
    }
  }
  if (unit != nullptr && parent != nullptr && parent->type != Por::kCompositeIndex)
    return 0x00FA000A;
  return 0;
}

// The model of PutUnitInLocation: the tree it gives, or its refusal's code
// (then `root` is as it was).
uint32_t ModelPlacement(model::NodePtr& root, const Por::View::Unit& unit,
                        const Common::String& path, UnitFactory& factory) {
  if (!path.empty() && (path[0] != u'.' || path.size() == 1 || path.back() == u'.'))
    return 0x00FA0001;
  model::NodePtr tree =
      root == nullptr || root->type == Por::kNilIndex ? nullptr : model::Copy(*root);
  if (tree != nullptr && !path.empty() && tree->type == Por::kArrayIndex) {
    if (const uint32_t refusal = LookupRefusal(*tree, path)) return refusal;
  }
  model::Accumulator accumulator(factory, std::move(tree));
  try {
    if (!path.empty()) {
      const std::vector<std::string> segments = WalkSegments(path);
      for (size_t i = 0; i < segments.size(); ++i) {
        accumulator.BeginComposite();
        if (i + 1 < segments.size()) {
          accumulator.BeginProperty(Por::PropertyName(std::string_view(segments[i])));
        } else {
          accumulator.BeginNewProperty(segments[i]);
        }
      }
    }
    const Por::Util::UnitBuilderRef builder(
        std::shared_ptr<Por::Util::UnitBuilder>(std::shared_ptr<void>(), &accumulator), factory);
    builder.PutUnit(unit);
    while (accumulator.Finished() == 0) accumulator.End();
  } catch (const model::Refusal& refusal) {
    return refusal.code;
  }
  root = accumulator.TakeModel();
  return 0;
}

void CheckPlacement(UnitPtr root, const Por::View::Unit& unit, const Common::String& path,
                    UnitFactory& factory) {
  model::NodePtr expected = root == nullptr ? nullptr : model::FromUnit(*root, factory);
  const model::NodePtr before = expected == nullptr ? nullptr : model::Copy(*expected);
  const uint32_t modelled = ModelPlacement(expected, unit, path, factory);
  const Por::Construction::Unit* address = root.get();
  uint32_t refused = 0;
  try {
    root = Por::Util::PutUnitInLocation(std::move(root), unit, path, factory);
    if (root == nullptr) std::abort();
  } catch (const Common::Error& error) {
    refused = error.GetCode();
    // A refusal hands the tree back as it was.
    if (root.get() != address) std::abort();
    model::ExpectTree(root.get(), before.get(), factory);
  }
  if (refused != modelled) std::abort();
  if (refused == 0) model::ExpectTree(root.get(), expected.get(), factory);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  const uint8_t header = data[0];
  UnitFactory& factory = (header & 8) != 0 ? HostFactory() : AddonFactory();
  model::TreeDecoder decoder(data + 1, size - 1);
  const UnitPtr unit = model::ToUnit(*decoder.Decode(), factory);
  UnitPtr root;
  switch (header & 7) {
    case 1:
      break;
    case 2:
      root = factory.CreateNil();
      break;
    case 3:
      root = model::ToUnit(*decoder.Decode(), factory);
      break;
    case 4: {
      root = factory.CreateArray();
      const int elements = header >> 4;
      for (int i = 0; i < elements % 3; ++i)
        Por::Util::AppendArrayElement(*root, model::ToUnit(*decoder.Decode(), factory));
      break;
    }
    default:
      root = Por::Util::CopyUnit(Tree(), factory);
      break;
  }
  const size_t used = 1 + std::min(decoder.Position(), size - 1);
  Common::String path;
  Common::Utf8ToUtf16(reinterpret_cast<const char*>(data + used), size - used, path);
  CheckEscaping(path);
  CheckLookup(path);
  CheckRemoval(path);
  CheckPlacement(std::move(root), *unit, path, factory);
  return 0;
}
