// HostServices::SqliteObjectStore: the registry's objects in an SQLite
// database file (WAL journal), so that the counters outlive the host
// process.
//
//   HostServices::SqliteObjectStore store("/var/lib/host/registry.db");  // throws StoreOpenFailure
//   HostServices::ObjectRegistryService registry(store, scheduler);
//
// What the file holds: a row per registered object (its key as text) and a
// row per unsigned 64-bit value of each object (the path of property names
// to it, and the value). Registration is an insert-if-absent of the object's
// row: on a key the file knows already, Register reports that the object
// exists (0x00FC0010 with the cause 0x00FC0020, which the counter service
// takes as registered) and the stored values are laid over the registered
// object. Each Update is one transaction: the patch is applied to the
// object in memory exactly as ObjectStore applies it (packed_diff.h: adds a
// delta stopping at the largest value, stops a decrement at 0, sets a
// declared state, checks the whole patch first) and every value it touched
// is upserted; when the transaction fails, the touched values are read back
// from the file, so memory and file agree, and the update fails with
// kStoreFailedCode. Values of other types live in memory only: the store is
// the registry of counters objects.
//
// Keys are GUIDs, unsigned 64-bit integers or strings, with their trait
// names; other keys are refused with kStoreFailedCode.
//
// The store holds the file's lock while it lives (exclusive locking mode),
// so a second process opening the same file gets a clear "locked" failure
// instead of racing. Opening refuses, without changing the file: a file
// that is not an SQLite database, one that cannot be written, one locked by
// another process, one whose tables have another layout.
//
// Thread safety: every operation may be called from any thread; one mutex
// serialises them (the database connection is used under it only).
#ifndef HOST_SERVICES_SQLITE_OBJECT_STORE_H_
#define HOST_SERVICES_SQLITE_OBJECT_STORE_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>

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

 private:
  Common::Error Failed(const char* what) const;
  bool Execute(const char* sql);
  void Close() noexcept;

  const std::string path_;
  mutable std::mutex mutex_;
  sqlite3* db_ = nullptr;                 // guarded by mutex_
  sqlite3_stmt* insertObject_ = nullptr;  // guarded by mutex_
  sqlite3_stmt* upsertValue_ = nullptr;   // guarded by mutex_
  sqlite3_stmt* selectValues_ = nullptr;  // guarded by mutex_
  sqlite3_stmt* selectValue_ = nullptr;   // guarded by mutex_
  ObjectStore objects_;                   // the objects in memory
};

}  // namespace HostServices

#endif  // HOST_SERVICES_SQLITE_OBJECT_STORE_H_
