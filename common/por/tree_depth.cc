/*
 * Keeps per-thread counters for walks over unit trees and pairs up the children of two units.
 * LevelScope sets the current level for its lifetime, and DeepWalkGuard counts the deep walks open
 * at once. The gathering functions append borrowed pointers to the caller's list, so both trees
 * must outlive the pairs.
 */
#include "common/por/tree_depth.h"

#include <cstdint>
#include <cstring>

#include "catalogue/message_ids.h"
#include "common/line_tag.h"
#include "common/localized_error.h"
#include "common/por/module_error.h"
#include "common/por/value_tree.h"
#include "common/text_format.h"

namespace Por::Util::Detail {
namespace {

constexpr char kFile[] = "common/por/tree_depth";
constexpr Common::LineTag kTooDeepTag = Common::MakeLineTag(kFile, "DeepWalkGuard", 40);
constexpr uint32_t kTooDeepCode = 0x00FA0001;

thread_local size_t tLevel = 0;
thread_local size_t tDeepWalks = 0;

}  // namespace

size_t CurrentLevel() noexcept { return tLevel; }

// Scopes nest: they must end in reverse order, on the thread that made them, for the old level to
// come back.
LevelScope::LevelScope(size_t level) noexcept : previous_(tLevel) { tLevel = level; }

LevelScope::~LevelScope() { tLevel = previous_; }

// The limit is tested before counting: a constructor that throws gets no destructor call, so a
// refused walk must leave the count alone.
DeepWalkGuard::DeepWalkGuard() {
  if (tDeepWalks == kMaxDeepWalks) {
    throw ModuleError(Common::MakeLocalizedError(
        kTooDeepCode, Catalogue::kTraitsNestedTooDeeply,
        {Common::FormatDecimal(kMaxDeepWalks), Common::FormatDecimal(kRecursiveLevels)},
        kTooDeepTag));
  }
  ++tDeepWalks;
}

DeepWalkGuard::~DeepWalkGuard() { --tDeepWalks; }

// Pairs elements by position. With three on the left and two on the right, the third pair keeps a
// null right; surplus right elements are left out.
void GatherElementPairs(const View::ArrayValue& left, const View::ArrayValue& right,
                        UnitPairs& pairs) {
  const size_t first = pairs.size();
  auto lefts = MakeItemProcessor<const View::Unit>([&](const View::Unit& element) {
    pairs.push_back(UnitPair{&element, nullptr});
    return false;
  });
  left.ForEach(lefts);
  size_t index = first;
  auto rights = MakeItemProcessor<const View::Unit>([&](const View::Unit& element) {
    if (index == pairs.size()) return true;
    pairs[index++].right = &element;
    return false;
  });
  right.ForEach(rights);
}

// With A, C on the left and B, C on the right, C is paired, leftOnly is A and rightOnly is B. Each
// reports just the first unmatched name, as borrowed text.
ExtraProperties GatherPropertyPairs(const View::CompositeValue& left,
                                    const View::CompositeValue& right, UnitPairs& pairs,
                                    std::pmr::vector<const View::Property*>& scratch) {
  // Both sides iterate in strcmp order of their names, so one pass over the
  // left against the right's order pairs every name.
  const size_t firstScratch = scratch.size();
  auto gather = MakeItemProcessor<const View::Property>([&](const View::Property& property) {
    scratch.push_back(&property);
    return false;
  });
  right.ForEach(gather);
  ExtraProperties extra;
  size_t next = firstScratch;
  auto walk = MakeItemProcessor<const View::Property>([&](const View::Property& property) {
    const char* name = property.GetName().GetText();
    int order = 1;
    // Right names passed over here stay non-null in scratch, which marks them as unmatched for the
    // loop at the end.
    while (next < scratch.size() &&
           (order = std::strcmp(scratch[next]->GetName().GetText(), name)) < 0)
      ++next;
    if (next < scratch.size() && order == 0) {
      pairs.push_back(UnitPair{&property.GetUnit(), &scratch[next]->GetUnit()});
      scratch[next++] = nullptr;  // paired
    } else if (extra.leftOnly == nullptr) {
      extra.leftOnly = name;
    }
    return false;
  });
  left.ForEach(walk);
  for (size_t i = firstScratch; i < scratch.size() && extra.rightOnly == nullptr; ++i) {
    if (scratch[i] != nullptr) extra.rightOnly = scratch[i]->GetName().GetText();
  }
  // Drops what this call added and keeps the caller's earlier entries.
  scratch.resize(firstScratch);
  return extra;
}

}  // namespace Por::Util::Detail
