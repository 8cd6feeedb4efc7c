// How the walks of the value tree stay within bounded stack on deep trees.
// Private to common/por.
//
// Every walk recurses per level, the fast way for the trees the library
// meets, for the first kRecursiveLevels levels, and goes on deeper in a loop
// that keeps its own stack on the heap: comparison and equality (below),
// copying (copy_unit.cc), the hierarchy walk (walk_hierarchy.cc) and the
// destruction of in-memory units (internal/teardown.cc).
//
// In comparison and equality, where a pair of subtrees that starts deeper is
// compared by such a loop, the level counts array and composite levels and
// the levels of traits below them alike:
// every operation that compares the units of traits (trait order, trait
// inclusion) goes on counting from the level of the unit that carries them,
// through the thread's current level (LevelScope), so that the public
// functions called there continue where the caller is.
//
// The loops compare arrays and composites without recursion, but the units
// of traits still by calling the public functions again: each level of
// traits nested within traits below kRecursiveLevels costs one more loop on
// the stack. DeepWalkGuard bounds those: more than kMaxDeepWalks nested
// loops on a thread throw Por::ModuleError 0x00FA0001
// (common/por/tree_depth / "DeepWalkGuard" / 40).
//
// Thread safety: the level and the count are the thread's own.
#ifndef COMMON_POR_TREE_DEPTH_H_
#define COMMON_POR_TREE_DEPTH_H_

#include <cstddef>
#include <memory_resource>
#include <vector>

#include "common/por/unit_fwd.h"

namespace Por::Util::Detail {

inline constexpr size_t kRecursiveLevels = 64;
inline constexpr size_t kMaxDeepWalks = 64;

// The level at which the public comparison and equality functions start on
// this thread: 0 unless a LevelScope is open.
size_t CurrentLevel() noexcept;

// Makes `level` the thread's current level for its lifetime.
class LevelScope {
 public:
  explicit LevelScope(size_t level) noexcept;
  ~LevelScope();
  LevelScope(const LevelScope&) = delete;
  LevelScope& operator=(const LevelScope&) = delete;

 private:
  size_t previous_;
};

// Counts the deep-walk loops running on this thread; throws (see above) when
// one more would exceed kMaxDeepWalks.
class DeepWalkGuard {
 public:
  DeepWalkGuard();
  ~DeepWalkGuard();
  DeepWalkGuard(const DeepWalkGuard&) = delete;
  DeepWalkGuard& operator=(const DeepWalkGuard&) = delete;
};

// Two units the deep walks compare with each other.
struct UnitPair {
  const View::Unit* left;
  const View::Unit* right;
};
using UnitPairs = std::pmr::vector<UnitPair>;

// Appends the pairs of elements at equal indexes of two arrays of equal
// size to `pairs`, in order.
void GatherElementPairs(const View::ArrayValue& left, const View::ArrayValue& right,
                        UnitPairs& pairs);

// The first property of each side whose name the other side lacks (left in
// the left's order, right in the right's), or null.
struct ExtraProperties {
  const char* leftOnly = nullptr;
  const char* rightOnly = nullptr;
};

// Appends the units of the same-named properties of two composites to
// `pairs`, in name order, and returns the extra properties. `scratch` is
// working space.
ExtraProperties GatherPropertyPairs(const View::CompositeValue& left,
                                    const View::CompositeValue& right, UnitPairs& pairs,
                                    std::pmr::vector<const View::Property*>& scratch);

}  // namespace Por::Util::Detail

#endif  // COMMON_POR_TREE_DEPTH_H_
