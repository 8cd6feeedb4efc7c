#include "common/por/internal/teardown.h"

#include <cstddef>
#include <cstdlib>

#include "common/por/property.h"
#include "common/por/trait.h"
#include "common/por/tree_depth.h"
#include "common/por/unit.h"

namespace Por::Detail {
namespace {

// Levels of containers destroyed by plain recursion before a teardown list
// takes over (each costs a few destructor frames): as many as the other walks
// recurse.
constexpr size_t kInlineLevels = Util::Detail::kRecursiveLevels;

enum class PartKind : unsigned char { kUnit, kProperty, kTrait };

constexpr PartKind KindOf(const UnitPtr*) { return PartKind::kUnit; }
constexpr PartKind KindOf(const PropertyPtr*) { return PartKind::kProperty; }
constexpr PartKind KindOf(const TraitPtr*) { return PartKind::kTrait; }

void Destroy(void* part, PartKind kind) noexcept {
  switch (kind) {
    case PartKind::kUnit:
      delete static_cast<Construction::Unit*>(part);
      return;
    case PartKind::kProperty:
      delete static_cast<Construction::Property*>(part);
      return;
    case PartKind::kTrait:
      delete static_cast<View::Trait*>(part);
      return;
  }
}

// The parts waiting to be destroyed, last in first out.
class TeardownList {
 public:
  TeardownList() = default;
  TeardownList(const TeardownList&) = delete;
  TeardownList& operator=(const TeardownList&) = delete;
  ~TeardownList() { std::free(items_); }

  // Takes `part` into the list; false (and the part stays with the caller)
  // when the list cannot grow.
  bool Defer(void* part, PartKind kind) noexcept {
    if (size_ == capacity_) {
      const size_t capacity = capacity_ == 0 ? 256 : 2 * capacity_;
      void* grown = std::realloc(items_, capacity * sizeof(Item));
      if (grown == nullptr) return false;
      items_ = static_cast<Item*>(grown);
      capacity_ = capacity;
    }
    items_[size_++] = Item{part, kind};
    return true;
  }

  // Destroys the parts until none is left, those that the destroyed parts
  // add included.
  void Drain() noexcept {
    while (size_ > 0) {
      const Item item = items_[--size_];
      Destroy(item.part, item.kind);
    }
  }

 private:
  struct Item {
    void* part;
    PartKind kind;
  };
  Item* items_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// The thread's open list (null when none is open) and how many container
// destructions are running on this thread outside of one.
thread_local TeardownList* tOpenList = nullptr;
thread_local unsigned tLevels = 0;

template <class Ptr>
void DestroyAll(std::vector<Ptr>& parts) noexcept {
  if (parts.empty()) return;
  if (TeardownList* list = tOpenList; list != nullptr) {
    // Pushed last to first, so that they come off the list first to last.
    for (size_t i = parts.size(); i-- > 0;) {
      if (list->Defer(parts[i].get(), KindOf(&parts[i]))) static_cast<void>(parts[i].release());
    }
    parts.clear();  // destroys inline whatever the list could not take
    return;
  }
  if (++tLevels < kInlineLevels) {
    parts.clear();
    --tLevels;
    return;
  }
  TeardownList list;
  tOpenList = &list;
  parts.clear();  // the next level hands its parts to the list
  list.Drain();
  tOpenList = nullptr;
  --tLevels;
}

}  // namespace

void DestroyParts(std::vector<UnitPtr>& parts) noexcept { DestroyAll(parts); }
void DestroyParts(std::vector<PropertyPtr>& parts) noexcept { DestroyAll(parts); }
void DestroyParts(std::vector<TraitPtr>& parts) noexcept { DestroyAll(parts); }

}  // namespace Por::Detail
