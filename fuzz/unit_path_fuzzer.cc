// Unit paths with arbitrary text: the bytes are read as UTF-8 (malformed
// sequences become U+FFFD, encoded surrogates and overlong zeros come through
// as the units they denote) and used as a path on a fixed tree of add-on and
// host units: lookup, walk, removal and placement. Refusals are the
// expected Common::Error values; a refused removal or placement must leave
// the tree unchanged, and escaping must round-trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/error.h"
#include "common/por/const_data_accessor.h"
#include "common/por/copy_unit.h"
#include "common/por/equality.h"
#include "common/por/host_factory_test_support.h"
#include "common/por/in_memory_unit_factory.h"
#include "common/por/path_utils.h"
#include "common/por/value_tree.h"
#include "common/utf.h"

namespace {

using Por::UnitPtr;
using Por::Construction::UnitFactory;

using Por::Testing::HostFactory;

UnitFactory& AddonFactory() { return Por::Construction::GetSharedUnitFactory(); }

void Set(Por::Construction::Unit& composite, const char* name, UnitPtr unit, UnitFactory& factory) {
  Por::Util::AddPropertyWithUnit(composite, Por::PropertyName(std::string_view(name)), std::move(unit), factory);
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
  if (escaped.find(u'.') != Common::String::npos || escaped.find(u'^') != Common::String::npos) std::abort();
  Por::Util::UnescapePathSegment(escaped);
  if (text.find(u'&') == Common::String::npos && escaped != text) std::abort();
}

void CheckLookup(const Common::String& path) {
  UnitPtr tree = Por::Util::CopyUnit(Tree(), AddonFactory());
  try {
    const Por::View::Unit* view = Por::Util::FindUnitByPath(static_cast<const Por::View::Unit*>(tree.get()), path);
    if (view != Por::Util::FindUnitByPath(tree.get(), path)) std::abort();
  } catch (const Common::Error&) {
    // An index past an array's end.
  }
  if (Por::Util::FindUnitByPath(static_cast<Por::Construction::Unit*>(nullptr), path) != nullptr) std::abort();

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

void CheckPlacement(const Common::String& path, UnitFactory& factory) {
  UnitPtr unit = factory.CreateQWord(5);
  Por::Util::AddNilTrait(*unit, "IncrementState", factory);
  UnitPtr tree = Por::Util::CopyUnit(Tree(), factory);
  const Por::Construction::Unit* address = tree.get();
  try {
    tree = Por::Util::PutUnitInLocation(std::move(tree), *unit, path, factory);
    if (tree == nullptr) std::abort();
  } catch (const Common::Error&) {
    // A refusal hands the tree back as it was.
    if (tree.get() != address || !Por::Util::AreUnitsEqual(*tree, Tree())) std::abort();
  }
  try {
    UnitPtr fresh = Por::Util::PutUnitInLocation(nullptr, *unit, path, factory);
    if (fresh == nullptr) std::abort();
  } catch (const Common::Error&) {
    // A malformed path.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Common::String path;
  Common::Utf8ToUtf16(reinterpret_cast<const char*>(data), size, path);
  CheckEscaping(path);
  CheckLookup(path);
  CheckRemoval(path);
  CheckPlacement(path, AddonFactory());
  CheckPlacement(path, HostFactory());
  return 0;
}
