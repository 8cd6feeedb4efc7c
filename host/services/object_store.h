// HostServices::ObjectStore: the objects of the host's object registry,
// kept by their primary key, and the two writes the add-on asks for.
//
//   HostServices::ObjectStore store;
//   Common::Error registered = store.Register(object);   // keyed by its "PrimaryKey" property
//   Common::Error updated = store.Update(key, patch);     // a packed diff (packed_diff.h)
//   store.Read(key, [](const Por::View::Unit& object) { ... });
//
// The key of an object is the unit of its first property (in name order)
// that carries the trait "PrimaryKey", traits and all; keys are compared by
// the host's unit order (host_unit_compare.h), so two keys are the same when
// their values and traits are equal.
//
// The store keeps copies of its own (owned_copy.h), made with the host's
// factory: nothing it keeps points into the module that made the units it
// was given, so stored objects outlive that module. Given units are read
// through the unit interfaces only, during the call.
//
// Errors (module 0x00FC, registry_errors.h):
//   Register  0x00FC0010 with the cause 0x00FC0020 when an object with the
//             same key exists already (the stored one is left alone);
//             0x00FC0021 when the object has no "PrimaryKey" property
//   Update    0x00FC0022 when no object has the key; the errors of
//             ApplyPackedDiff (nothing changes then)
// Running out of memory throws std::bad_alloc; a Register then changes
// nothing.
//
// Thread safety: every operation may be called from any thread. Updates
// that change only counters the object has already (the usual counter
// calls) run at once, under a shared lock and one atomic operation per
// counter (ApplyPackedDiffToCells); the shared lock is spread over
// per-thread slots (thread_spread.h), so such writers from different
// threads write no common line but the counters they change. Register,
// Erase, Clear, Read and the updates that create or replace units take the lock
// exclusively: they wait for the running writers and hold off new ones.
// Read calls its reader under that exclusive lock.
#ifndef HOST_SERVICES_OBJECT_STORE_H_
#define HOST_SERVICES_OBJECT_STORE_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "common/error.h"
#include "common/por/unit.h"
#include "common/por/unit_factory.h"
#include "common/por/unit_fwd.h"
#include "host/services/counter_cells.h"
#include "host/services/thread_spread.h"

namespace HostServices {

// The unit of `object`'s first property marked "PrimaryKey", or null.
const Por::View::Unit* FindPrimaryKey(const Por::View::Unit& object);

class ObjectStore {
 public:
  // Stores units made with the host's own factory.
  ObjectStore();
  // Stores units made with `factory`, which must outlive the store.
  explicit ObjectStore(Por::Construction::UnitFactory& factory);

  ObjectStore(const ObjectStore&) = delete;
  ObjectStore& operator=(const ObjectStore&) = delete;

  Common::Error Register(const Por::View::Unit& object);
  Common::Error Update(const Por::View::Unit& key, const Por::View::Unit& patch);

  // Calls `reader` with the object stored under `key` and returns true, or
  // returns false when there is none. The object is borrowed for the call.
  bool Read(const Por::View::Unit& key,
            const std::function<void(const Por::View::Unit&)>& reader) const;

  // Forgets the object stored under `key`; returns whether there was one.
  bool Erase(const Por::View::Unit& key);
  // How many objects are stored.
  size_t Size() const;
  // Forgets every object.
  void Clear();

 private:
  // A stored object under its key, and the cells of its counters, which
  // hold their values between exclusive operations (counter_cells.h).
  struct Stored {
    Por::UnitPtr key;
    Por::UnitPtr object;
    CounterCells cells;
  };

  // Where `key` is, or where it would go, in objects_: a binary search by
  // the host's unit order that stops at the first equal key, so a write to
  // the only object compares its key once. Under mutex_, shared or not.
  size_t Locate(const Por::View::Unit& key, bool& found) const;
  Stored* Find(const Por::View::Unit& key) const;

  // Under mutex_ held exclusively: `stored` changed by `patch`, the cells
  // flushed before and indexed again after.
  Common::Error UpdateExclusive(Stored& stored, const Por::View::Unit& patch);

  Por::Construction::UnitFactory& factory_;
  mutable SpreadSharedMutex mutex_;
  // In key order; the list and the units changed only with mutex_ held
  // exclusively, the cells' values also under it shared.
  std::vector<std::unique_ptr<Stored>> objects_;
};

}  // namespace HostServices

#endif  // HOST_SERVICES_OBJECT_STORE_H_
