#include "host/services/sqlite_object_store.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "common/guid.h"
#include "common/line_tag.h"
#include "common/por/composite_value.h"
#include "common/por/item_processor.h"
#include "common/por/property.h"
#include "common/por/property_name.h"
#include "common/por/trait.h"
#include "common/por/traits.h"
#include "common/por/unit_factory.h"
#include "common/por/unit_visitor_adaptor.h"
#include "common/por/value.h"
#include "host/por/host_unit_compare.h"
#include "host/por/host_unit_factory.h"
#include "host/services/owned_copy.h"
#include "host/services/registry_errors.h"
#include "host/services/stored_key.h"

namespace HostServices {

namespace {

constexpr char kFile[] = "host/services/sqlite_object_store";
constexpr Common::LineTag kRegisterTag = Common::MakeLineTag(kFile, "Register", 1);
constexpr Common::LineTag kObjectExistsTag = Common::MakeLineTag(kFile, "Register", 2);
constexpr Common::LineTag kFailedTag = Common::MakeLineTag(kFile, "Failed", 1);

using Counter = unsigned long long;
// The property names from an object down to one of its values.
using Path = std::vector<std::string>;

constexpr const char* kStateTraits[] = {"StateDeclaration", "IncrementState", "DecrementState"};

// The flag is only ever raised, so a matching trait counts wherever it stands among the unit's
// traits.
bool HasStateTrait(const Por::View::Unit& unit) {
  bool found = false;
  auto look = Por::MakeItemProcessor<const Por::View::Trait>([&](const Por::View::Trait& trait) {
    for (const char* name : kStateTraits)
      found = found || std::strcmp(trait.GetName().GetText(), name) == 0;
  });
  unit.GetTraits().ForEach(look);
  return found;
}

// Calls `visit` with the property and the name of each entry of a packed
// diff at <property>/<name> (a unit with a state trait); entries at other
// depths are values the file does not keep.
template <class Visit>
void VisitCounterEntries(const Por::View::Unit& patch, Visit&& visit) {
  const auto* root = Por::View::GetIf<Por::View::CompositeValue>(patch);
  if (root == nullptr) return;
  auto properties =
      Por::MakeItemProcessor<const Por::View::Property>([&](const Por::View::Property& property) {
        const auto* values = Por::View::GetIf<Por::View::CompositeValue>(property.GetUnit());
        if (values == nullptr || HasStateTrait(property.GetUnit())) return;
        const std::string_view name = property.GetName().GetText();
        auto entries = Por::MakeItemProcessor<const Por::View::Property>(
            [&](const Por::View::Property& entry) {
              if (HasStateTrait(entry.GetUnit()))
                visit(name, std::string_view(entry.GetName().GetText()));
            });
        values->ForEach(entries);
      });
  root->ForEach(properties);
}

// The unsigned 64-bit value at `path` under `object`, if there is one.
bool ReadValue(const Por::View::Unit& object, const Path& path, size_t depth, Counter& value) {
  // The recursion uses up one name per level, and the unit reached after the last name must be the
  // value itself. Any other type gives false and leaves `value` untouched.
  if (depth == path.size()) {
    const auto* counter = Por::View::GetIf<Por::View::ScalarValue<Counter>>(object);
    if (counter != nullptr) value = counter->Get();
    return counter != nullptr;
  }
  const auto* composite = Por::View::GetIf<Por::View::CompositeValue>(object);
  if (composite == nullptr) return false;
  bool found = false;
  auto down =
      Por::MakeItemProcessor<const Por::View::Property>([&](const Por::View::Property& property) {
        found = ReadValue(property.GetUnit(), path, depth + 1, value);
      });
  // When no property has this name the processor does not run, and `found` stays false.
  composite->Find(Por::PropertyName(path[depth]), down);
  return found;
}

// The inverse of PathBlob. An empty blob gives an empty path, and a last name without its NUL is
// still taken, because substr stops at the end of the blob.
Path BlobPath(std::string_view blob) {
  Path path;
  for (size_t start = 0; start < blob.size();) {
    const size_t end = blob.find('\0', start);
    path.emplace_back(blob.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return path;
}

// A packed diff declaring each (path, value).
Por::UnitPtr MakeDeclarations(const std::vector<std::pair<Path, Counter>>& values,
                              Por::Construction::UnitFactory& factory) {
  Por::UnitPtr root = factory.CreateComposite();
  // The root carries this trait even when there are no values, so the result is a packed diff
  // without entries rather than a bare composite.
  root->GetTraits().Add(factory.CreateTrait(Por::PropertyName("PackedDiff"), factory.CreateNil()));
  for (const auto& [path, value] : values) {
    if (path.empty()) continue;
    Por::Construction::Unit* at = root.get();
    // Walks all names but the last, creating the composites that are missing, so paths with a
    // common start share them: {Values, a} and {Values, b} end up under one Values.
    for (size_t i = 0; i + 1 < path.size(); ++i) {
      auto* composite = Por::Construction::GetIf<Por::Construction::CompositeValue>(*at);
      if (composite == nullptr) break;
      Por::Construction::Unit* next = nullptr;
      auto find = Por::MakeItemProcessor<Por::Construction::Property>(
          [&](Por::Construction::Property& property) { next = &property.GetUnit(); });
      if (!composite->Find(Por::PropertyName(path[i]), find)) {
        composite->Set(
            factory.CreateProperty(Por::PropertyName(path[i]), factory.CreateComposite()));
        // Looks the property up again after Set, to point at the unit the tree now holds.
        composite->Find(Por::PropertyName(path[i]), find);
      }
      at = next;
    }
    auto* parent =
        at == nullptr ? nullptr : Por::Construction::GetIf<Por::Construction::CompositeValue>(*at);
    // A path that leads through something other than a composite, such as a value already placed
    // at a shorter path, is left out.
    if (parent == nullptr) continue;
    Por::UnitPtr entry = factory.CreateQWord(value);
    entry->GetTraits().Add(
        factory.CreateTrait(Por::PropertyName("StateDeclaration"), factory.CreateNil()));
    parent->Set(factory.CreateProperty(Por::PropertyName(path.back()), std::move(entry)));
  }
  return root;
}

// Resets a statement after use, whatever happens.
class Reset {
 public:
  // Declare it after the strings that are bound with SQLITE_STATIC. SQLite keeps only pointers to
  // them, and the reverse order of destruction clears the bindings while the strings still exist.
  explicit Reset(sqlite3_stmt* statement) : statement_(statement) {}
  ~Reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  Reset(const Reset&) = delete;
  Reset& operator=(const Reset&) = delete;

 private:
  sqlite3_stmt* statement_;
};

// What a failed step of the database means, in words.
std::string What(int code) {
  switch (code & 0xFF) {
    case SQLITE_FULL:
      return "disk full";
    case SQLITE_READONLY:
      return "read-only file";
    case SQLITE_IOERR:
      return "I/O error";
    case SQLITE_CORRUPT:
      return "the file is damaged";
    case SQLITE_NOTADB:
      return "not a database";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "locked by another process";
    case SQLITE_NOMEM:
      return "out of memory";
    case SQLITE_CANTOPEN:
      return "cannot open the file";
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return "permission denied";
    default:
      return sqlite3_errstr(code);
  }
}

// Why a file is refused, as the first words after its name.
std::string Reason(int code) {
  switch (code & 0xFF) {
    case SQLITE_NOTADB:
      return "is not an SQLite database";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "is locked by another process";
    case SQLITE_READONLY:
    case SQLITE_PERM:
      return "cannot be written: read-only file";
    case SQLITE_FULL:
      return "cannot be set up: disk full";
    case SQLITE_CANTOPEN:
      return "cannot be opened";
    case SQLITE_CORRUPT:
      return "is damaged";
    default:
      return "cannot be used: " + What(code);
  }
}

// The layouts a file may have, by its user_version.
constexpr int kLayout = 2;
constexpr int kEarlierLayout = 0;

// The tables of the current layout, as the file's schema holds their text.
constexpr const char* kTables[] = {
    "CREATE TABLE objects(id INTEGER PRIMARY KEY, key_type TEXT NOT NULL, key TEXT NOT NULL,"
    " class TEXT NOT NULL, UNIQUE(key_type, key, class))",
    "CREATE TABLE counter_values(object INTEGER NOT NULL REFERENCES objects(id),"
    " property TEXT NOT NULL, name TEXT NOT NULL, value INTEGER NOT NULL,"
    " PRIMARY KEY(object, property, name)) WITHOUT ROWID",
};
// And those of the earlier layout.
constexpr const char* kEarlierTables[] = {
    "CREATE TABLE objects(key BLOB PRIMARY KEY) WITHOUT ROWID",
    "CREATE TABLE counter_values(key BLOB NOT NULL, path BLOB NOT NULL,"
    " value INTEGER NOT NULL, PRIMARY KEY(key, path)) WITHOUT ROWID",
};

bool Exists(const std::string& path, off_t* size = nullptr) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return false;
  if (size != nullptr) *size = status.st_size;
  return true;
}

std::string Column(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text == nullptr
             ? std::string()
             : std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

void BindText(sqlite3_stmt* statement, int index, std::string_view text) {
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

// The registry's report that an object with the key exists already.
Common::Error ObjectExists() {
  Common::Error failure(kRegistrationFailedCode, "The object could not be registered.",
                        kRegisterTag);
  failure.SetCause(Common::Error(
      kObjectExistsCode, "An object with this key is registered already.", kObjectExistsTag));
  return failure;
}

}  // namespace

SqliteObjectStore::SqliteObjectStore(const std::string& path) : path_(path) {
  // What is beside the file before anything is opened: a refusal removes
  // only what the attempt left.
  const char* const sidecars[] = {"-wal", "-shm", "-journal"};
  const bool existed = Exists(path_);
  bool hadSidecar[3];
  for (size_t i = 0; i < 3; ++i) hadSidecar[i] = Exists(path_ + sidecars[i]);
  try {
    Open();
  } catch (const StoreOpenFailure&) {
    Close();
    for (size_t i = 0; i < 3; ++i) {
      const std::string sidecar = path_ + sidecars[i];
      off_t size = 0;
      // A journal with content may be needed to restore the file: only a
      // file this attempt made, or an empty one, goes.
      if (!hadSidecar[i] && Exists(sidecar, &size) && (!existed || size == 0))
        ::unlink(sidecar.c_str());
    }
    if (!existed) ::unlink(path_.c_str());
    throw;
  }
}

void SqliteObjectStore::Open() {
  const auto fail = [&](int code, const std::string& reason = {}) {
    throw StoreOpenFailure(path_ + " " + (reason.empty() ? Reason(code) : reason));
  };
  // A file without write permission is refused for every user, root too:
  // its mode says it is not to be changed.
  struct stat status {};
  if (::stat(path_.c_str(), &status) == 0) {
    if (!S_ISREG(status.st_mode)) fail(SQLITE_CANTOPEN, "is not a regular file");
    if ((status.st_mode & 0222) == 0) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
      fail(SQLITE_READONLY, std::string("cannot be written: read-only file (mode ") + mode + ")");
    }
  }
  const size_t slash = path_.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path_.substr(0, slash));
  struct statvfs volume {};
  if (::statvfs(folder.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0)
    fail(SQLITE_READONLY, "cannot be written: read-only file system");

  int rc =
      sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) fail(rc);
  if (sqlite3_db_readonly(db_, "main") == 1) fail(SQLITE_READONLY);
  sqlite3_extended_result_codes(db_, 1);
  // Brief contention passes; a file held by another store does not.
  sqlite3_busy_timeout(db_, 200);
  // The store keeps the file locked while it lives; in this mode a WAL file
  // needs no -shm file either.
  rc = Execute("PRAGMA locking_mode=EXCLUSIVE");
  if (rc != SQLITE_OK) fail(rc);

  // Reading only, until the layout is known to be one the store keeps.
  int layout = kLayout;
  CheckLayout(layout);

  sqlite3_stmt* journal = nullptr;
  rc = sqlite3_prepare_v2(db_, "PRAGMA journal_mode", -1, &journal, nullptr);
  if (rc != SQLITE_OK) fail(rc);
  rc = sqlite3_step(journal);
  const bool wasWal = rc == SQLITE_ROW && Column(journal, 0) == "wal";
  sqlite3_finalize(journal);
  if (rc != SQLITE_ROW) fail(rc);

  if (!wasWal) {
    rc = sqlite3_prepare_v2(db_, "PRAGMA journal_mode=WAL", -1, &journal, nullptr);
    if (rc != SQLITE_OK) fail(rc);
    rc = sqlite3_step(journal);
    const bool wal = rc == SQLITE_ROW && Column(journal, 0) == "wal";
    sqlite3_finalize(journal);
    if (rc != SQLITE_ROW) fail(rc);
    if (!wal) fail(SQLITE_READONLY);
  }
  try {
    rc = Execute("PRAGMA synchronous=NORMAL");
    if (rc != SQLITE_OK) fail(rc);
    rc = Execute("BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) fail(rc);
    if (layout == kEarlierLayout) {
      Migrate();
    } else if (layout < 0) {
      for (const char* table : kTables) {
        rc = Execute(table);
        if (rc != SQLITE_OK) fail(rc);
      }
    }
    Prepare();
    if (layout != kLayout) {
      rc = Execute("PRAGMA user_version=2");
      if (rc != SQLITE_OK) fail(rc);
    }
    rc = Execute("COMMIT");
    if (rc != SQLITE_OK) fail(rc);
  } catch (const StoreOpenFailure&) {
    if (sqlite3_get_autocommit(db_) == 0) Execute("ROLLBACK");
    if (!wasWal) Execute("PRAGMA journal_mode=DELETE");
    throw;
  }
  // The file's identity, checked again before each commit.
  if (::stat(path_.c_str(), &status) != 0) fail(SQLITE_CANTOPEN, "was removed while it was opened");
  device_ = status.st_dev;
  inode_ = status.st_ino;
}

void SqliteObjectStore::CheckLayout(int& layout) {
  const auto fail = [&](int code, const std::string& reason = {}) {
    throw StoreOpenFailure(path_ + " " + (reason.empty() ? Reason(code) : reason));
  };
  // The first read: a file that is not a database, or one locked by another
  // process, fails here, before anything is written.
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &statement, nullptr);
  if (rc != SQLITE_OK) fail(rc);
  rc = sqlite3_step(statement);
  const int version = rc == SQLITE_ROW ? sqlite3_column_int(statement, 0) : 0;
  sqlite3_finalize(statement);
  if (rc != SQLITE_ROW) fail(rc);
  std::set<std::string> tables;
  rc = sqlite3_prepare_v2(
      db_, "SELECT sql FROM sqlite_schema WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\'", -1,
      &statement, nullptr);
  if (rc != SQLITE_OK) fail(rc);
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) tables.insert(Column(statement, 0));
  sqlite3_finalize(statement);
  if (rc != SQLITE_DONE) fail(rc);
  const auto is = [&](const auto& expected) {
    return tables == std::set<std::string>(std::begin(expected), std::end(expected));
  };
  if (version == kLayout && is(kTables)) {
    layout = kLayout;
  } else if (version == 0 && tables.empty()) {
    layout = -1;  // a new file
  } else if (version == 0 && is(kEarlierTables)) {
    layout = kEarlierLayout;
  } else if (version > kLayout) {
    fail(SQLITE_ERROR, "was written by a later version (layout " + std::to_string(version) +
                           "; this one keeps layout " + std::to_string(kLayout) + ")");
  } else {
    fail(SQLITE_ERROR, "has tables of another layout");
  }
}

void SqliteObjectStore::Migrate() {
  const auto fail = [&](int code, const std::string& reason = {}) {
    throw StoreOpenFailure(path_ + " " + (reason.empty() ? Reason(code) : reason));
  };
  // Everything is read and converted first; only then is anything written.
  std::map<std::string, StoredKey> keys;  // blob -> columns
  std::vector<std::tuple<std::string, std::string, std::string, sqlite3_int64>> values;
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(
      db_, "SELECT key, NULL, 0 FROM objects UNION ALL SELECT key, path, value FROM counter_values",
      -1, &statement, nullptr);
  if (rc != SQLITE_OK) fail(rc);
  std::string refused;
  while (refused.empty() && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
    const auto* key = static_cast<const char*>(sqlite3_column_blob(statement, 0));
    const std::string blob(key == nullptr ? "" : key,
                           static_cast<size_t>(sqlite3_column_bytes(statement, 0)));
    StoredKey columns;
    if (!StoredKeyOfEarlierBlob(blob, columns)) {
      refused = "holds a key of the earlier layout that cannot be read";
      break;
    }
    keys.emplace(blob, columns);
    if (sqlite3_column_type(statement, 1) == SQLITE_NULL) continue;
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, 1));
    const Path path = BlobPath(std::string_view(
        bytes == nullptr ? "" : bytes, static_cast<size_t>(sqlite3_column_bytes(statement, 1))));
    if (path.size() != 2) {
      refused = "holds a value that is not at <property>/<name>, which this layout cannot keep";
      break;
    }
    values.emplace_back(blob, path[0], path[1], sqlite3_column_int64(statement, 2));
  }
  sqlite3_finalize(statement);
  if (!refused.empty()) fail(SQLITE_ERROR, "was written by 1.0.0 and " + refused);
  if (rc != SQLITE_DONE) fail(rc);

  for (const char* sql : {"DROP TABLE counter_values", "DROP TABLE objects"}) {
    rc = Execute(sql);
    if (rc != SQLITE_OK) fail(rc);
  }
  for (const char* table : kTables) {
    rc = Execute(table);
    if (rc != SQLITE_OK) fail(rc);
  }
  std::map<std::string, sqlite3_int64> ids;
  rc = sqlite3_prepare_v2(db_, "INSERT INTO objects(key_type, key, class) VALUES(?1, ?2, ?3)", -1,
                          &statement, nullptr);
  if (rc != SQLITE_OK) fail(rc);
  for (const auto& [blob, columns] : keys) {
    BindText(statement, 1, columns.type);
    BindText(statement, 2, columns.text);
    BindText(statement, 3, columns.cls);
    rc = sqlite3_step(statement);
    sqlite3_reset(statement);
    if (rc != SQLITE_DONE) break;
    ids[blob] = sqlite3_last_insert_rowid(db_);
  }
  sqlite3_finalize(statement);
  if (rc != SQLITE_DONE) fail(rc);
  rc = sqlite3_prepare_v2(
      db_, "INSERT INTO counter_values(object, property, name, value) VALUES(?1, ?2, ?3, ?4)", -1,
      &statement, nullptr);
  if (rc != SQLITE_OK) fail(rc);
  for (const auto& [blob, property, name, value] : values) {
    sqlite3_bind_int64(statement, 1, ids[blob]);
    BindText(statement, 2, property);
    BindText(statement, 3, name);
    sqlite3_bind_int64(statement, 4, value);
    rc = sqlite3_step(statement);
    sqlite3_reset(statement);
    if (rc != SQLITE_DONE) break;
  }
  sqlite3_finalize(statement);
  if (rc != SQLITE_DONE) fail(rc);
}

void SqliteObjectStore::Prepare() {
  // Values are unsigned 64-bit; the file keeps their bits in its signed
  // integers.
  const char* statements[] = {
      "INSERT INTO objects(key_type, key, class) VALUES(?1, ?2, ?3)"
      " ON CONFLICT(key_type, key, class) DO NOTHING",
      "SELECT id FROM objects WHERE key_type = ?1 AND key = ?2 AND class = ?3",
      "INSERT INTO counter_values(object, property, name, value) VALUES(?1, ?2, ?3, ?4)"
      " ON CONFLICT(object, property, name) DO UPDATE SET value = excluded.value",
      "DELETE FROM counter_values WHERE object = ?1 AND property = ?2 AND name = ?3",
      "SELECT property, name, value FROM counter_values WHERE object = ?1",
  };
  sqlite3_stmt** targets[] = {&insertObject_, &selectObject_, &upsertValue_, &deleteValue_,
                              &selectValues_};
  for (size_t i = 0; i < std::size(statements); ++i) {
    const int rc =
        sqlite3_prepare_v3(db_, statements[i], -1, SQLITE_PREPARE_PERSISTENT, targets[i], nullptr);
    if (rc != SQLITE_OK) {
      throw StoreOpenFailure(path_ + " has tables of another layout (" + sqlite3_errmsg(db_) + ")");
    }
  }
}

SqliteObjectStore::~SqliteObjectStore() { Close(); }

void SqliteObjectStore::Close() noexcept {
  for (sqlite3_stmt* statement :
       {insertObject_, selectObject_, upsertValue_, deleteValue_, selectValues_}) {
    sqlite3_finalize(statement);
  }
  insertObject_ = selectObject_ = upsertValue_ = deleteValue_ = selectValues_ = nullptr;
  sqlite3_close(db_);
  db_ = nullptr;
}

Common::Error SqliteObjectStore::Failed(const char* what, int code) const {
  const std::string message = std::string("The registry's database ") + path_ + " failed to " +
                              what + ": " + What(code) + ".";
  return Common::Error(kStoreFailedCode, message.c_str(), kFailedTag);
}

int SqliteObjectStore::Execute(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
}

Common::Error SqliteObjectStore::Batch(const std::function<void()>& writes) {
  if (InBatch()) {
    // Already in one on this thread: the writes join it.
    writes();
    return Common::Success;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  batchThread_.store(std::this_thread::get_id());
  batchFailure_ = broken_;
  if (batchFailure_.IsSuccess()) {
    const int rc = Execute("BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) batchFailure_ = Failed("begin a batch of writes", rc);
  }
  std::exception_ptr thrown;
  try {
    writes();
  } catch (...) {
    thrown = std::current_exception();
    if (batchFailure_.IsSuccess()) {
      batchFailure_ = Common::Error(
          kStoreFailedCode, "A write of the batch failed; the batch was undone.", kFailedTag);
    }
  }
  if (batchFailure_.IsSuccess()) batchFailure_ = CommitBatch();
  const Common::Error failure = batchFailure_;
  if (failure.IsFailure()) UndoBatch();
  batchFailure_ = Common::Success;
  batchRegistered_.clear();
  batchTouched_.clear();
  batchValues_.clear();
  batchThread_.store(std::thread::id());
  if (thrown) std::rethrow_exception(thrown);
  return failure;
}

Common::Error SqliteObjectStore::CommitBatch() {
  for (const auto& entry : batchValues_) {
    const int64_t id = entry.first;
    const auto& names = entry.second;
    int rc = SQLITE_DONE;
    objects_.Read(*kept_.at(id).key, [&](const Por::View::Unit& object) {
      Path path(2);
      for (const auto& [property, name] : names) {
        path[0] = property;
        path[1] = name;
        Counter value = 0;
        const bool counter = ReadValue(object, path, 0, value);
        sqlite3_stmt* statement = counter ? upsertValue_ : deleteValue_;
        Reset reset(statement);
        sqlite3_bind_int64(statement, 1, id);
        BindText(statement, 2, property);
        BindText(statement, 3, name);
        if (counter) sqlite3_bind_int64(statement, 4, static_cast<sqlite3_int64>(value));
        rc = sqlite3_step(statement);
        if (rc != SQLITE_DONE) return;
      }
    });
    if (rc != SQLITE_DONE) return Failed("write a batch of writes", rc);
  }
  // Nothing is reported written to a file nobody will read again.
  struct stat status {};
  if (::stat(path_.c_str(), &status) != 0 || status.st_dev != device_ || status.st_ino != inode_) {
    const std::string message = "The registry's database " + path_ +
                                " was deleted or replaced while the registry had it open;"
                                " its writes are refused until the host opens the file again.";
    broken_ = Common::Error(kStoreFailedCode, message.c_str(), kFailedTag);
    return broken_;
  }
  const int rc = Execute("COMMIT");
  if (rc != SQLITE_OK) return Failed("commit a batch of writes", rc);
  return Common::Success;
}

void SqliteObjectStore::UndoBatch() noexcept {
  if (sqlite3_get_autocommit(db_) == 0) Execute("ROLLBACK");
  // Memory follows the file again: what this batch registered is forgotten,
  // what it touched is rebuilt from the file.
  try {
    for (const int64_t id : batchRegistered_) {
      const auto kept = kept_.find(id);
      if (kept == kept_.end()) continue;
      objects_.Erase(*kept->second.key);
      StoredKey columns;
      if (StoredKeyOf(*kept->second.key, columns)) ids_.erase(columns.Identity());
      UnindexKept(id);
      kept_.erase(kept);
      batchTouched_.erase(id);
    }
    for (const int64_t id : batchTouched_) Restore(id);
  } catch (...) {
    // Out of memory while rebuilding: the objects left as they are may hold
    // values the file does not; nothing better can be done here.
  }
}

bool SqliteObjectStore::LoadValues(int64_t id,
                                   std::vector<std::pair<Path, unsigned long long>>& values) {
  Reset reset(selectValues_);
  sqlite3_bind_int64(selectValues_, 1, id);
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(selectValues_)) == SQLITE_ROW) {
    values.emplace_back(Path{Column(selectValues_, 0), Column(selectValues_, 1)},
                        static_cast<Counter>(sqlite3_column_int64(selectValues_, 2)));
  }
  return rc == SQLITE_DONE;
}

void SqliteObjectStore::Restore(int64_t id) {
  const Kept& kept = kept_.at(id);
  std::vector<std::pair<Path, Counter>> values;
  if (!LoadValues(id, values)) {
    // Memory cannot be made to follow the file: later writes are refused
    // rather than committed beside values this object no longer shows.
    broken_ = Failed("read the stored values back after a failed batch", sqlite3_errcode(db_));
    return;
  }
  objects_.Erase(*kept.key);
  objects_.Register(*kept.registered);
  const Por::UnitPtr declarations = MakeDeclarations(values, PorHost::GetHostUnitFactory());
  objects_.Update(*kept.key, *declarations);
}

Common::Error SqliteObjectStore::Alone(const std::function<Common::Error()>& write) {
  Common::Error result;
  const Common::Error failed = Batch([&] { result = write(); });
  return result.IsSuccess() ? failed : result;
}

Common::Error SqliteObjectStore::Register(const Por::View::Unit& object) {
  return Alone([&] { return RegisterInBatch(object); });
}

Common::Error SqliteObjectStore::Update(const Por::View::Unit& key, const Por::View::Unit& patch) {
  return Alone([&] { return UpdateInBatch(key, patch); });
}

Common::Error SqliteObjectStore::RegisterInBatch(const Por::View::Unit& object) {
  if (batchFailure_.IsFailure()) return batchFailure_;
  const Por::View::Unit* key = FindPrimaryKey(object);
  if (key == nullptr) return objects_.Register(object);
  StoredKey columns;
  if (!StoredKeyOf(*key, columns)) {
    return Common::Error(kStoreFailedCode,
                         "The registry's database keeps objects keyed by a GUID, a number or a "
                         "well-formed string.",
                         kFailedTag);
  }
  // Registered in this process already (under this key, or one the file
  // cannot tell from it): it exists.
  if (ids_.count(columns.Identity()) != 0) return ObjectExists();
  int64_t id = 0;
  bool known = false;
  {
    Reset reset(insertObject_);
    BindText(insertObject_, 1, columns.type);
    BindText(insertObject_, 2, columns.text);
    BindText(insertObject_, 3, columns.cls);
    const int rc = sqlite3_step(insertObject_);
    if (rc != SQLITE_DONE) return batchFailure_ = Failed("register an object", rc);
    known = sqlite3_changes(db_) == 0;
    id = sqlite3_last_insert_rowid(db_);
  }
  if (known) {
    Reset reset(selectObject_);
    BindText(selectObject_, 1, columns.type);
    BindText(selectObject_, 2, columns.text);
    BindText(selectObject_, 3, columns.cls);
    const int rc = sqlite3_step(selectObject_);
    if (rc != SQLITE_ROW) return batchFailure_ = Failed("register an object", rc);
    id = sqlite3_column_int64(selectObject_, 0);
  }
  Kept kept{CopyOwned(*key, PorHost::GetHostUnitFactory()),
            CopyOwned(object, PorHost::GetHostUnitFactory())};
  const Common::Error registered = objects_.Register(object);
  if (registered.IsFailure()) return batchFailure_ = registered;
  const Por::View::Unit& keptKey = *kept.key;
  kept_.emplace(id, std::move(kept));
  ids_.emplace(columns.Identity(), id);
  IndexKept(keptKey, id);
  batchRegistered_.push_back(id);
  if (known) {
    // The file knows the object from an earlier process: its values come
    // back over the object as it is registered now.
    std::vector<std::pair<Path, Counter>> values;
    if (!LoadValues(id, values)) {
      return batchFailure_ = Failed("read the stored values", sqlite3_errcode(db_));
    }
    const Por::UnitPtr declarations = MakeDeclarations(values, PorHost::GetHostUnitFactory());
    objects_.Update(*key, *declarations);
    return ObjectExists();
  }
  return Common::Success;
}

Common::Error SqliteObjectStore::UpdateInBatch(const Por::View::Unit& key,
                                               const Por::View::Unit& patch) {
  if (batchFailure_.IsFailure()) return batchFailure_;
  int64_t id = 0;
  // An object the file does not keep: memory only (it reports that no
  // object has the key).
  if (!FindKept(key, id)) return objects_.Update(key, patch);
  batchTouched_.insert(id);
  Common::Error applied;
  try {
    applied = objects_.Update(key, patch);
  } catch (...) {
    // Part of the patch may be applied in memory: the batch is undone.
    batchFailure_ =
        Common::Error(kStoreFailedCode,
                      "A write of the batch ran out of memory; the batch was undone.", kFailedTag);
    throw;
  }
  if (applied.IsFailure()) return applied;
  auto& names = batchValues_[id];
  VisitCounterEntries(patch, [&](std::string_view property, std::string_view name) {
    const std::pair<std::string_view, std::string_view> counter(property, name);
    if (names.find(counter) == names.end()) names.emplace(property, name);
  });
  return Common::Success;
}

bool SqliteObjectStore::FindKept(const Por::View::Unit& key, int64_t& id) const {
  const auto at = std::lower_bound(keys_.begin(), keys_.end(), key,
                                   [](const auto& entry, const Por::View::Unit& wanted) {
                                     return PorHost::CompareUnits(*entry.first, wanted) < 0;
                                   });
  if (at == keys_.end() || PorHost::CompareUnits(*at->first, key) != 0) return false;
  id = at->second;
  return true;
}

void SqliteObjectStore::IndexKept(const Por::View::Unit& key, int64_t id) {
  const auto at = std::lower_bound(keys_.begin(), keys_.end(), key,
                                   [](const auto& entry, const Por::View::Unit& wanted) {
                                     return PorHost::CompareUnits(*entry.first, wanted) < 0;
                                   });
  keys_.emplace(at, &key, id);
}

void SqliteObjectStore::UnindexKept(int64_t id) {
  keys_.erase(std::remove_if(keys_.begin(), keys_.end(),
                             [id](const auto& entry) { return entry.second == id; }),
              keys_.end());
}

bool SqliteObjectStore::Read(const Por::View::Unit& key,
                             const std::function<void(const Por::View::Unit&)>& reader) const {
  if (InBatch()) return objects_.Read(key, reader);
  std::lock_guard<std::mutex> lock(mutex_);
  return objects_.Read(key, reader);
}

}  // namespace HostServices
