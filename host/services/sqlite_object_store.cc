/*
 * Keeps the registered objects in memory and mirrors their unsigned 64-bit values in an SQLite
 * file. A write opens a transaction, lets the in-memory store apply the change, and then stores
 * the resulting values rather than the deltas; a failure rolls the file back. Free helpers turn
 * keys and property paths into the bytes of the rows, and turn rows into a packed diff of
 * declarations, which is how stored values get back into memory. The connection and its long-lived
 * statements are shared by the writes, so those run under one mutex and reset a statement after
 * using it. Reads are answered from memory alone.
 */
#include "host/services/sqlite_object_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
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
#include "host/por/host_unit_factory.h"
#include "host/services/registry_errors.h"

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

// The paths of the entries of a packed diff (the units with a state trait).
void CollectEntries(const Por::View::Unit& unit, Path& path, std::vector<Path>& entries) {
  const auto* composite = Por::View::GetIf<Por::View::CompositeValue>(unit);
  if (composite == nullptr) return;
  auto walk =
      Por::MakeItemProcessor<const Por::View::Property>([&](const Por::View::Property& property) {
        // One path is shared by the whole walk: the name is pushed for the property and popped
        // after it, so an entry must copy the path. For a patch with Values holding entries a and
        // b, the copies are {Values, a} and {Values, b}.
        path.emplace_back(property.GetName().GetText());
        if (HasStateTrait(property.GetUnit())) {
          entries.push_back(path);
        } else {
          // Only units without a state trait are searched further, so nothing inside an entry is
          // taken for an entry of its own.
          CollectEntries(property.GetUnit(), path, entries);
        }
        path.pop_back();
      });
  composite->ForEach(walk);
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

// A path as one blob: each name followed by a NUL (names hold none).
std::string PathBlob(const Path& path) {
  // {"Values", "a"} becomes the nine bytes Values, NUL, a, NUL. The NUL keeps {"ab", "c"} and
  // {"a", "bc"} apart, which plain joining would not.
  std::string blob;
  for (const std::string& name : path) {
    blob += name;
    blob.push_back('\0');
  }
  return blob;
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

// The text a key is kept under: its type and value, then its trait names in
// order. Empty for a key of another type.
std::string KeyText(const Por::View::Unit& key) {
  // The type prefix keeps the number 1 and the string "1" from sharing a row. The text is the
  // primary key in the file, so a change to this format would stop existing rows from being found.
  std::string text;
  char buffer[40];
  if (const auto* guid = Por::View::GetIf<Por::View::ComplexValue<Por::Guid>>(key)) {
    const Por::Guid& value = guid->Get();
    // The longest text written here is 24 characters and a NUL, which fits the buffer. The last
    // eight bytes follow without dashes, as in guid:0000000A-000B-000C-0102030405060708.
    std::snprintf(buffer, sizeof buffer, "guid:%08X-%04X-%04X-", value.data1, value.data2,
                  value.data3);
    text = buffer;
    for (const uint8_t byte : value.data4) {
      std::snprintf(buffer, sizeof buffer, "%02X", byte);
      text += buffer;
    }
  } else if (const auto* number = Por::View::GetIf<Por::View::ScalarValue<Counter>>(key)) {
    text = "qword:" + std::to_string(number->Get());
  } else if (const auto* string = Por::View::GetIf<Por::View::ComplexValue<Common::String>>(key)) {
    text = "string:";
    // Four hex digits per UTF-16 unit keep the text free of NULs, which separate the traits below:
    // u"ab" gives string:00610062.
    for (const char16_t unit : string->Get()) {
      std::snprintf(buffer, sizeof buffer, "%04X", static_cast<unsigned>(unit));
      text += buffer;
    }
  } else {
    return {};
  }
  std::vector<std::string> traits;
  auto names = Por::MakeItemProcessor<const Por::View::Trait>(
      [&](const Por::View::Trait& trait) { traits.emplace_back(trait.GetName().GetText()); });
  key.GetTraits().ForEach(names);
  // Sorting makes the text independent of the order in which the traits were added to the key.
  std::sort(traits.begin(), traits.end());
  for (const std::string& trait : traits) {
    text.push_back('\0');
    text += trait;
  }
  return text;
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

std::string Reason(int code) {
  // Extended result codes keep the primary code in the low byte: 261, a form of busy, masks to 5,
  // which is SQLITE_BUSY.
  switch (code & 0xFF) {
    case SQLITE_NOTADB:
      return "is not an SQLite database";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "is locked by another process";
    case SQLITE_READONLY:
    case SQLITE_PERM:
      return "cannot be written";
    case SQLITE_CANTOPEN:
      return "cannot be opened";
    case SQLITE_CORRUPT:
      return "is damaged";
    default:
      return "cannot be used";
  }
}

}  // namespace

SqliteObjectStore::SqliteObjectStore(const std::string& path) : path_(path) {
  // Takes the message before Close, which drops the connection that holds it. The explicit Close
  // is needed because the destructor does not run for an object whose constructor throws.
  const auto fail = [&](int code) {
    const std::string detail = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
    Close();
    throw StoreOpenFailure(path_ + " " + Reason(code) + " (" + detail + ")");
  };
  int rc =
      sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) fail(rc);
  // SQLite may open a write-protected file for reading only and still report success, so the
  // access it really got is checked here.
  if (sqlite3_db_readonly(db_, "main") == 1) fail(SQLITE_READONLY);
  sqlite3_extended_result_codes(db_, 1);
  // Brief contention passes; a file held by another store does not.
  sqlite3_busy_timeout(db_, 200);
  // The store keeps the file locked while it lives. The first statement
  // reads the header, so a file that is not a database fails here, before
  // anything is written.
  rc = sqlite3_exec(db_, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail(rc);
  sqlite3_stmt* journal = nullptr;
  rc = sqlite3_prepare_v2(db_, "PRAGMA journal_mode=WAL", -1, &journal, nullptr);
  if (rc != SQLITE_OK) fail(rc);
  rc = sqlite3_step(journal);
  const bool wal =
      rc == SQLITE_ROW &&
      std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(journal, 0))) == "wal";
  sqlite3_finalize(journal);
  if (rc != SQLITE_ROW) fail(rc);
  if (!wal) fail(SQLITE_READONLY);
  // sqlite3_exec stops at the first statement that fails, which can leave the transaction open;
  // hence the ROLLBACK below.
  rc = sqlite3_exec(
      db_,
      "PRAGMA synchronous=NORMAL;"
      "BEGIN IMMEDIATE;"
      "CREATE TABLE IF NOT EXISTS objects(key BLOB PRIMARY KEY) WITHOUT ROWID;"
      "CREATE TABLE IF NOT EXISTS counter_values(key BLOB NOT NULL, path BLOB NOT NULL,"
      " value INTEGER NOT NULL, PRIMARY KEY(key, path)) WITHOUT ROWID;"
      "COMMIT;",
      nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    fail(rc);
  }
  // Values are unsigned 64-bit; the file keeps their bits in its signed
  // integers.
  const char* statements[][2] = {
      {"INSERT INTO objects(key) VALUES(?1) ON CONFLICT(key) DO NOTHING", nullptr},
      {"INSERT INTO counter_values(key, path, value) VALUES(?1, ?2, ?3)"
       " ON CONFLICT(key, path) DO UPDATE SET value = excluded.value",
       nullptr},
      {"SELECT path, value FROM counter_values WHERE key = ?1", nullptr},
      {"SELECT value FROM counter_values WHERE key = ?1 AND path = ?2", nullptr},
  };
  // Paired with `statements` by index, so both lists must keep the same order.
  sqlite3_stmt** targets[] = {&insertObject_, &upsertValue_, &selectValues_, &selectValue_};
  for (size_t i = 0; i < 4; ++i) {
    rc = sqlite3_prepare_v3(db_, statements[i][0], -1, SQLITE_PREPARE_PERSISTENT, targets[i],
                            nullptr);
    // IF NOT EXISTS accepts a table of the right name whatever its columns, so a different layout
    // first shows here, when a statement names a column or key the table lacks.
    if (rc != SQLITE_OK) {
      const std::string detail = sqlite3_errmsg(db_);
      Close();
      throw StoreOpenFailure(path_ + " has tables of another layout (" + detail + ")");
    }
  }
}

SqliteObjectStore::~SqliteObjectStore() { Close(); }

// Also serves a constructor that failed halfway: finalizing or closing a null pointer does
// nothing. The statements go first, because sqlite3_close refuses a connection that still has
// some.
void SqliteObjectStore::Close() noexcept {
  for (sqlite3_stmt* statement : {insertObject_, upsertValue_, selectValues_, selectValue_}) {
    sqlite3_finalize(statement);
  }
  insertObject_ = upsertValue_ = selectValues_ = selectValue_ = nullptr;
  sqlite3_close(db_);
  db_ = nullptr;
}

// The text comes from the latest call on the connection, so call this before a ROLLBACK or any
// other statement replaces it.
Common::Error SqliteObjectStore::Failed(const char* what) const {
  const std::string message = std::string("The registry's database ") + path_ + " failed to " +
                              what + ": " + sqlite3_errmsg(db_) + ".";
  return Common::Error(kStoreFailedCode, message.c_str(), kFailedTag);
}

bool SqliteObjectStore::Execute(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The key's row and the registration in memory share one transaction, so a refusal by objects_
// takes the row back too. Values the object arrives with are not written; rows in counter_values
// come from Update.
Common::Error SqliteObjectStore::Register(const Por::View::Unit& object) {
  const Por::View::Unit* key = FindPrimaryKey(object);
  if (key == nullptr) return objects_.Register(object);
  const std::string keyText = KeyText(*key);
  std::lock_guard<std::mutex> lock(mutex_);
  if (keyText.empty()) {
    return Common::Error(
        kStoreFailedCode,
        "The registry's database keeps objects keyed by a GUID, a number or a string.", kFailedTag);
  }
  if (!Execute("BEGIN IMMEDIATE")) return Failed("begin a registration");
  bool known = false;
  {
    Reset reset(insertObject_);
    sqlite3_bind_blob(insertObject_, 1, keyText.data(), static_cast<int>(keyText.size()),
                      SQLITE_STATIC);
    if (sqlite3_step(insertObject_) != SQLITE_DONE) {
      const Common::Error failed = Failed("register an object");
      Execute("ROLLBACK");
      return failed;
    }
    // ON CONFLICT DO NOTHING succeeds either way. No changed row means the key was in the file
    // before.
    known = sqlite3_changes(db_) == 0;
  }
  const Common::Error registered = objects_.Register(object);
  if (registered.IsFailure()) {
    Execute("ROLLBACK");
    return registered;
  }
  if (known) {
    // The file knows the object from an earlier process: its values come
    // back over the object as it is registered now.
    std::vector<std::pair<Path, Counter>> values;
    {
      Reset reset(selectValues_);
      sqlite3_bind_blob(selectValues_, 1, keyText.data(), static_cast<int>(keyText.size()),
                        SQLITE_STATIC);
      while (sqlite3_step(selectValues_) == SQLITE_ROW) {
        // SQLite returns null for a blob of length zero. The bytes last only until the next step,
        // and BlobPath copies them into strings.
        const auto* blob = static_cast<const char*>(sqlite3_column_blob(selectValues_, 0));
        const std::string_view bytes(blob == nullptr ? "" : blob,
                                     static_cast<size_t>(sqlite3_column_bytes(selectValues_, 0)));
        values.emplace_back(BlobPath(bytes),
                            static_cast<Counter>(sqlite3_column_int64(selectValues_, 1)));
      }
    }
    const Por::UnitPtr declarations = MakeDeclarations(values, PorHost::GetHostUnitFactory());
    objects_.Update(*key, *declarations);
  }
  if (!Execute("COMMIT")) {
    const Common::Error failed = Failed("commit a registration");
    Execute("ROLLBACK");
    return failed;
  }
  if (!known) return Common::Success;
  Common::Error failure(kRegistrationFailedCode, "The object could not be registered.",
                        kRegisterTag);
  failure.SetCause(Common::Error(
      kObjectExistsCode, "An object with this key is registered already.", kObjectExistsTag));
  return failure;
}

// Memory works out the new values, limits included, and the file receives the outcome: with a at
// 3, an increment of 10 upserts 13. The file thus needs no arithmetic of its own.
Common::Error SqliteObjectStore::Update(const Por::View::Unit& key, const Por::View::Unit& patch) {
  const std::string keyText = KeyText(key);
  std::vector<Path> entries;
  Path path;
  CollectEntries(patch, path, entries);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!Execute("BEGIN IMMEDIATE")) return Failed("begin an update");
  const Common::Error applied = objects_.Update(key, patch);
  if (applied.IsFailure()) {
    Execute("ROLLBACK");
    return applied;
  }
  bool written = true;
  std::vector<std::pair<Path, Counter>> values;
  objects_.Read(key, [&](const Por::View::Unit& object) {
    for (const Path& entry : entries) {
      Counter value = 0;
      // Entries whose value is not an unsigned 64-bit number are dropped here and do not reach the
      // file.
      if (ReadValue(object, entry, 0, value)) values.emplace_back(entry, value);
    }
  });
  for (const auto& [entry, value] : values) {
    const std::string blob = PathBlob(entry);
    Reset reset(upsertValue_);
    sqlite3_bind_blob(upsertValue_, 1, keyText.data(), static_cast<int>(keyText.size()),
                      SQLITE_STATIC);
    sqlite3_bind_blob(upsertValue_, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
    // The cast keeps the bits: the largest unsigned value is stored as -1 and cast back when read.
    sqlite3_bind_int64(upsertValue_, 3, static_cast<sqlite3_int64>(value));
    if (sqlite3_step(upsertValue_) != SQLITE_DONE) {
      written = false;
      break;
    }
  }
  // COMMIT is tried only if all upserts succeeded. After a failure the ROLLBACK ends the
  // transaction, so that the next BEGIN is not refused.
  if (written && Execute("COMMIT")) return Common::Success;
  const Common::Error failed = Failed("write an update");
  Execute("ROLLBACK");
  // Memory follows the file again: each touched value as the file has it.
  std::vector<std::pair<Path, Counter>> restored;
  for (const auto& [entry, value] : values) {
    const std::string blob = PathBlob(entry);
    Reset reset(selectValue_);
    sqlite3_bind_blob(selectValue_, 1, keyText.data(), static_cast<int>(keyText.size()),
                      SQLITE_STATIC);
    sqlite3_bind_blob(selectValue_, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
    const Counter stored = sqlite3_step(selectValue_) == SQLITE_ROW
                               ? static_cast<Counter>(sqlite3_column_int64(selectValue_, 0))
                               : 0;
    restored.emplace_back(entry, stored);
  }
  // Declarations set a value outright. Subtracting the delta again would not do, since the change
  // may have stopped at a limit.
  const Por::UnitPtr declarations = MakeDeclarations(restored, PorHost::GetHostUnitFactory());
  objects_.Update(key, *declarations);
  return failed;
}

// `reader` runs with the mutex held, so it must not call back into this store. An object that is
// in the file but not yet registered in this process is not found.
bool SqliteObjectStore::Read(const Por::View::Unit& key,
                             const std::function<void(const Por::View::Unit&)>& reader) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return objects_.Read(key, reader);
}

}  // namespace HostServices
