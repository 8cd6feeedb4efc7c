#include "host/services/object_store.h"

#include <cstddef>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "common/line_tag.h"
#include "common/por/composite_value.h"
#include "common/por/item_processor.h"
#include "common/por/property.h"
#include "common/por/trait.h"
#include "common/por/traits.h"
#include "common/por/unit_visitor_adaptor.h"
#include "host/por/host_unit_compare.h"
#include "host/por/host_unit_factory.h"
#include "host/services/owned_copy.h"
#include "host/services/packed_diff.h"
#include "host/services/registry_errors.h"

namespace HostServices {

namespace {

constexpr char kFile[] = "host/services/object_store";
// The last argument becomes the line of the tag. Here it numbers the errors within a function, so
// it need not follow the source when lines move.
constexpr Common::LineTag kRegisterTag = Common::MakeLineTag(kFile, "Register", 1);
constexpr Common::LineTag kObjectExistsTag = Common::MakeLineTag(kFile, "Register", 2);
constexpr Common::LineTag kNoPrimaryKeyTag = Common::MakeLineTag(kFile, "Register", 3);
constexpr Common::LineTag kObjectNotFoundTag = Common::MakeLineTag(kFile, "Update", 1);

// The presence of the trait is enough: its unit is not looked at.
bool IsMarkedPrimaryKey(const Por::View::Unit& unit) {
  bool marked = false;
  auto mark = Por::MakeItemProcessor<const Por::View::Trait>([&](const Por::View::Trait&) {
    marked = true;
    return true;
  });
  unit.GetTraits().ForEachNamed("PrimaryKey", mark);
  return marked;
}

}  // namespace

// Looks at the direct properties of a composite only. A marked unit that is no composite gives
// null, and so does a mark nested deeper. The result points into `object` and lives no longer than
// it.
const Por::View::Unit* FindPrimaryKey(const Por::View::Unit& object) {
  const auto* composite = Por::View::GetIf<Por::View::CompositeValue>(object);
  if (composite == nullptr) return nullptr;
  const Por::View::Unit* key = nullptr;
  auto find =
      Por::MakeItemProcessor<const Por::View::Property>([&](const Por::View::Property& property) {
        if (IsMarkedPrimaryKey(property.GetUnit())) key = &property.GetUnit();
        return key != nullptr;
      });
  composite->ForEach(find);
  return key;
}

// Keys before `low` are smaller than `key`, keys from `high` on are greater. With three objects
// and a key between the first two, `middle` is 1 and `high` becomes 1, then `middle` is 0 and
// `low` becomes 1: the answer is 1, not found, which is where the key belongs.
size_t ObjectStore::Locate(const Por::View::Unit& key, bool& found) const {
  size_t low = 0;
  size_t high = objects_.size();
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    const int order = PorHost::CompareUnits(key, *objects_[middle]->key);
    if (order == 0) {
      found = true;
      return middle;
    }
    if (order < 0) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  found = false;
  return low;
}

// The pointer is good only while the caller holds mutex_, since Clear destroys what it points to.
ObjectStore::Stored* ObjectStore::Find(const Por::View::Unit& key) const {
  bool found = false;
  const size_t at = Locate(key, found);
  return found ? objects_[at].get() : nullptr;
}

ObjectStore::ObjectStore() : ObjectStore(PorHost::GetHostUnitFactory()) {}

ObjectStore::ObjectStore(Por::Construction::UnitFactory& factory) : factory_(factory) {}

Common::Error ObjectStore::Register(const Por::View::Unit& object) {
  const Por::View::Unit* key = FindPrimaryKey(object);
  if (key == nullptr) {
    return Common::Error(kNoPrimaryKeyCode, "The object has no property marked \"PrimaryKey\".",
                         kNoPrimaryKeyTag);
  }
  // Search and insertion share one lock, because `at` is right only as long as nobody else changes
  // the list.
  std::unique_lock<SpreadSharedMutex> lock(mutex_);
  bool exists = false;
  const size_t at = Locate(*key, exists);
  if (exists) {
    Common::Error failure(kRegistrationFailedCode, "The object could not be registered.",
                          kRegisterTag);
    failure.SetCause(Common::Error(
        kObjectExistsCode, "An object with this key is registered already.", kObjectExistsTag));
    return failure;
  }
  // Built completely before the list is touched, so a copy that throws leaves objects_ as it was.
  // The cells are indexed on the stored copy, not on the given object.
  auto stored = std::make_unique<Stored>();
  stored->key = CopyOwned(*key, factory_);
  stored->object = CopyOwned(object, factory_);
  stored->cells.Index(*stored->object);
  objects_.insert(objects_.begin() + static_cast<std::ptrdiff_t>(at), std::move(stored));
  return Common::Success;
}

Common::Error ObjectStore::Update(const Por::View::Unit& key, const Por::View::Unit& patch) {
  {
    std::shared_lock<SpreadSharedMutex> lock(mutex_);
    const Stored* stored = Find(key);
    if (stored == nullptr) {
      return Common::Error(kObjectNotFoundCode, "No object with this key is registered.",
                           kObjectNotFoundTag);
    }
    // A false answer must mean that no counter was changed, because the whole patch is applied
    // again below. The block ends first: taking the exclusive lock while holding the shared one
    // would make this thread wait for itself.
    if (ApplyPackedDiffToCells(*stored->object, patch, stored->cells)) return Common::Success;
  }
  // The patch creates or replaces units, or fails: applied (or refused) on
  // the object itself, which may have gone meanwhile.
  std::unique_lock<SpreadSharedMutex> lock(mutex_);
  Stored* stored = Find(key);
  if (stored == nullptr) {
    return Common::Error(kObjectNotFoundCode, "No object with this key is registered.",
                         kObjectNotFoundTag);
  }
  return UpdateExclusive(*stored, patch);
}

Common::Error ObjectStore::UpdateExclusive(Stored& stored, const Por::View::Unit& patch) {
  // Brings the counts written under the shared lock into the units. Without it the patch would
  // work on old values, and indexing again would lose those writes.
  stored.cells.Flush();
  try {
    const Common::Error applied = ApplyPackedDiff(*stored.object, patch, factory_);
    stored.cells.Index(*stored.object);
    return applied;
  } catch (...) {
    // Part of the patch may be applied: its units, not the old cells, are
    // what is stored now.
    stored.cells.Index(*stored.object);
    throw;
  }
}

bool ObjectStore::Read(const Por::View::Unit& key,
                       const std::function<void(const Por::View::Unit&)>& reader) const {
  // Exclusive although nothing is changed for the caller, because Flush writes to the units.
  // `reader` runs with the lock held and must not call back into this store.
  std::unique_lock<SpreadSharedMutex> lock(mutex_);
  const Stored* stored = Find(key);
  if (stored == nullptr) return false;
  stored->cells.Flush();
  reader(*stored->object);
  return true;
}

bool ObjectStore::Erase(const Por::View::Unit& key) {
  std::unique_lock<SpreadSharedMutex> lock(mutex_);
  bool found = false;
  const size_t at = Locate(key, found);
  if (found) objects_.erase(objects_.begin() + static_cast<std::ptrdiff_t>(at));
  return found;
}

size_t ObjectStore::Size() const {
  std::shared_lock<SpreadSharedMutex> lock(mutex_);
  return objects_.size();
}

void ObjectStore::Clear() {
  std::unique_lock<SpreadSharedMutex> lock(mutex_);
  objects_.clear();
}

}  // namespace HostServices
