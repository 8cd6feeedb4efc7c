// HostServices::SqliteObjectStore: the registry's objects in an SQLite
// database file (WAL journal), so that the counters outlive the host
// process.
//
//   HostServices::SqliteObjectStore store("/var/lib/host/registry.db");  // throws StoreOpenFailure
//   HostServices::ObjectRegistryService registry(store, scheduler);
//
// What the file holds (user_version 2), readable with sqlite3:
//   objects(id INTEGER PRIMARY KEY, key_type TEXT, key TEXT, class TEXT)
//     a row per registered object: the type of its key ("guid", "qword" or
//     "string"), the key's value as text (a GUID as 8-4-4-4-12 upper-case
//     hexadecimal, a number in decimal, a string as UTF-8) and the names of
//     the key's traits other than "PrimaryKey", sorted, joined by ", " (the
//     counters object's class, "Statistics::Counters")
//   counter_values(object, property, name TEXT, value INTEGER)
//     a row per unsigned 64-bit value at <property>/<name> of an object (a
//     counter: "Values"/<counter name>); values from 2^63 on are kept as
//     the signed integer of the same bits
// Values of other types, or at other depths, live in memory only: the store
// is the registry of counters objects. A file of the earlier layout (no
// user_version, blob keys and paths) is migrated when opened, in one
// transaction; one holding values the new layout cannot hold is refused.
//
// Registration is an insert-if-absent of the object's row: on a key the
// file knows already, Register reports that the object exists (0x00FC0010
// with the cause 0x00FC0020, which the counter service takes as registered)
// and the stored values are laid over the registered object. An Update is
// applied to the object in memory exactly as ObjectStore applies it
// (packed_diff.h) and the values it touched are written to the file.
//
// Writes are made in batches, each one transaction under one hand-off of the
// store's lock (Batch; a Register or Update called outside a batch is a
// batch of its own). A batch is atomic: when its commit fails, none of its
// writes stays, memory is set back to what the file holds, and every write
// of the batch fails with kStoreFailedCode saying what happened ("disk
// full", "read-only file", ...). A write that completed is in the file once
// its batch has committed: synchronous=NORMAL, so a crash of the process
// loses nothing committed; a power loss or a crash of the system may lose
// the batches committed last, never a part of one, and never the file.
// Before each commit the store checks that its path still names the file
// it opened (device and inode): a file deleted or replaced under it makes
// that batch and every later write fail, instead of writing to a file
// nobody will read.
//
// Keys are GUIDs, unsigned 64-bit integers or strings, with their trait
// names; other keys are refused with kStoreFailedCode.
//
// The store holds the file's lock while it lives (exclusive locking mode),
// so a second process opening the same file gets a clear "locked" failure
// instead of racing. Opening refuses a file that is not an SQLite database,
// one that cannot be written (a read-only mode refuses it even for root, a
// read-only file system too), one locked by another process, one whose
// tables have another layout, one that fails while it is set up. Every
// check that can refuse comes before the first change, so a refused file
// keeps every byte, and no -wal or -shm file is left beside it; a file the
// constructor created is removed again.
//
// Thread safety: every operation may be called from any thread; one mutex
// serialises them (the database connection is used under it only), taken
// once per batch.
#ifndef HOST_SERVICES_SQLITE_OBJECT_STORE_H_
#define HOST_SERVICES_SQLITE_OBJECT_STORE_H_

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/por/unit.h"
#include "host/services/object_store.h"
#include "host/services/registry_store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace HostServices {

// The database failed while a write was performed; the message says how.
inline constexpr uint32_t kStoreFailedCode = 0x00FC0033;

// Why a store file cannot be used; what() names the file and the reason.
class StoreOpenFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SqliteObjectStore final : public RegistryStore {
 public:
  // Opens `path`, creating it when it does not exist. Throws
  // StoreOpenFailure.
  explicit SqliteObjectStore(const std::string& path);
  ~SqliteObjectStore() override;

  SqliteObjectStore(const SqliteObjectStore&) = delete;
  SqliteObjectStore& operator=(const SqliteObjectStore&) = delete;

  Common::Error Register(const Por::View::Unit& object) override;
  Common::Error Update(const Por::View::Unit& key, const Por::View::Unit& patch) override;
  bool Read(const Por::View::Unit& key,
            const std::function<void(const Por::View::Unit&)>& reader) const override;
  Common::Error Batch(const std::function<void()>& writes) override;

 private:
  // The property names from an object down to one of its values.
  using Path = std::vector<std::string>;
  // A registered object the file keeps: its key and the object as it was
  // registered, from which memory is rebuilt when a batch is undone.
  struct Kept {
    Por::UnitPtr key;
    Por::UnitPtr registered;
  };
  // A counter of an object: <property>/<name>; ordered so that names seen
  // in a patch are looked up without a copy.
  using CounterName = std::pair<std::string, std::string>;
  struct CounterNameOrder {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      const int first = std::string_view(a.first).compare(std::string_view(b.first));
      return first != 0 ? first < 0 : std::string_view(a.second) < std::string_view(b.second);
    }
  };

  // The open steps; each throws StoreOpenFailure.
  void Open();
  void CheckLayout(int& layout);
  void Migrate();
  void Prepare();

  // Under mutex_, inside a batch.
  Common::Error RegisterInBatch(const Por::View::Unit& object);
  Common::Error UpdateInBatch(const Por::View::Unit& key, const Por::View::Unit& patch);
  Common::Error CommitBatch();
  void UndoBatch() noexcept;
  // Memory of object `id` rebuilt from the file.
  void Restore(int64_t id);
  // The values the file holds for object `id`.
  bool LoadValues(int64_t id, std::vector<std::pair<Path, unsigned long long>>& values);
  // A write alone: a batch of its own, unless the thread is in one already.
  Common::Error Alone(const std::function<Common::Error()>& write);
  bool InBatch() const { return batchThread_.load() == std::this_thread::get_id(); }
  // The row id of the kept object with `key` (the host's unit order, a
  // binary search), or false.
  bool FindKept(const Por::View::Unit& key, int64_t& id) const;
  void IndexKept(const Por::View::Unit& key, int64_t id);
  void UnindexKept(int64_t id);

  Common::Error Failed(const char* what, int code) const;
  int Execute(const char* sql);
  void Close() noexcept;

  const std::string path_;
  mutable std::mutex mutex_;
  sqlite3* db_ = nullptr;                 // guarded by mutex_
  sqlite3_stmt* insertObject_ = nullptr;  // guarded by mutex_, as the statements below
  sqlite3_stmt* selectObject_ = nullptr;
  sqlite3_stmt* upsertValue_ = nullptr;
  sqlite3_stmt* deleteValue_ = nullptr;
  sqlite3_stmt* selectValues_ = nullptr;
  // The file opened: what the path must still name at each commit.
  dev_t device_ = 0;
  ino_t inode_ = 0;
  // Set for good once the file was deleted or replaced; guarded by mutex_.
  Common::Error broken_;
  // The objects the file keeps, by row id and by key identity; guarded by
  // mutex_.
  std::map<int64_t, Kept> kept_;
  std::map<std::string, int64_t> ids_;
  // kept_'s keys in the host's unit order, for the writes' lookups.
  std::vector<std::pair<const Por::View::Unit*, int64_t>> keys_;
  // The batch running, guarded by mutex_: its thread, the failure that
  // undoes it (writes made after it fail with it at once), the objects it
  // registered, the objects it touched and the values it changed, by row id.
  std::atomic<std::thread::id> batchThread_{};
  Common::Error batchFailure_;
  std::vector<int64_t> batchRegistered_;
  std::set<int64_t> batchTouched_;
  std::map<int64_t, std::set<CounterName, CounterNameOrder>> batchValues_;
  ObjectStore objects_;  // the objects in memory
};

}  // namespace HostServices

#endif  // HOST_SERVICES_SQLITE_OBJECT_STORE_H_
