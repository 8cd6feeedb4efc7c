/*
 * Drives the store through its public calls on real files and checks both what memory shows and
 * what the file keeps. Many tests write in one scope, let the destructor close the store, then
 * open the path again and register the object, because stored counters show only once their object
 * is registered in the new store. Files to be refused or migrated are built with plain sqlite3,
 * and rows are read back the same way while no store holds the path's lock. Cases that need
 * another process fork a child and judge it by its exit status or its reports through a pipe. The
 * full-disk cases mount a small tmpfs and are skipped where mounting is not permitted.
 */
#include "host/services/sqlite_object_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/por/host_unit_factory.h"
#include "host/services/counter_values.h"
#include "host/services/registry_errors.h"
#include "host/services/unit_builders_test_support.h"

namespace {

using HostServices::SqliteObjectStore;
using HostServices::StoreOpenFailure;
using HostServices::Testing::Units;
using Counters = std::map<std::string, uint64_t>;

// The two keys differ in their last byte alone, so a lookup that compared less than the whole GUID
// would mix up their counters.
constexpr Common::Guid kMachine{0xA, 0xB, 0xC, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr Common::Guid kOther{0xA, 0xB, 0xC, {1, 2, 3, 4, 5, 6, 7, 9}};

// A file that cannot be opened reads as an empty string, just as an empty file does.
std::string ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// Looks at the error itself first and then down its chain of causes. A success ends the loop at
// once and gives false, so a first registration is not mistaken for a repeated one.
bool HasExistsCause(const Common::Error& error) {
  for (Common::Error at = error; at.IsFailure(); at = at.GetCause()) {
    if (at.GetCode() == HostServices::kObjectExistsCode) return true;
  }
  return false;
}

// The text of the StoreOpenFailure that opening `path` throws, or "" when
// it opens.
std::string OpenFailure(const std::string& path) {
  try {
    // A store that opens lives only to the end of the try block, so its lock on the file is gone
    // before the function returns. Opening a path that does not exist leaves a new file there.
    SqliteObjectStore store(path);
  } catch (const StoreOpenFailure& failure) {
    // Other exception types are not caught here: they reach the test and fail it, so a refusal has
    // to arrive as a StoreOpenFailure.
    return failure.what();
  }
  return "";
}

// The message of `error`; the store's messages are ASCII.
std::string MessageOf(const Common::Error& error) {
  std::string text;
  // The cast keeps the low byte of each UTF-16 unit, which is lossless for ASCII text and would
  // garble anything else.
  for (const char16_t unit : error.GetMessage()) text.push_back(static_cast<char>(unit));
  return text;
}

// Whether a -wal or -shm file lies beside `path`.
bool HasSidecar(const std::string& path) {
  struct stat status {};
  return ::stat((path + "-wal").c_str(), &status) == 0 ||
         ::stat((path + "-shm").c_str(), &status) == 0;
}

// Runs `statements` on `path` with the sqlite3 library itself.
void Build(const std::string& path, const std::vector<std::string>& statements) {
  // An ASSERT in a helper leaves the helper, not the test that called it; the test goes on with
  // its own checks.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  for (const std::string& sql : statements) {
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << sql << ": " << (message == nullptr ? "" : message);
    // sqlite3_exec allocates the message with SQLite's allocator, so it must go back through
    // sqlite3_free, which accepts null.
    sqlite3_free(message);
  }
  // Closing the last connection to a WAL database folds the log into the main file and removes the
  // -wal and -shm files. The refusal test needs this: it compares the main file's bytes and
  // expects nothing beside it.
  sqlite3_close(db);
}

// The rows of `query` on `path`, each as its columns joined by "|".
std::vector<std::string> Query(const std::string& path, const std::string& query) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  // The loop ends on an error as it does on the last row, so a query that fails midway shows up as
  // missing rows in the caller's comparison.
  while (sqlite3_step(statement) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      if (i != 0) row += "|";
      // The text belongs to the statement and is valid until the next step, so it is copied into
      // the row here. SQL NULL comes back as a null pointer and is written as "NULL".
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
      row += text == nullptr ? "NULL" : text;
    }
    rows.push_back(row);
  }
  // The statement must be finalized before the close: sqlite3_close refuses to close a connection
  // that still has one.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

// The tables of the store file written by 1.0.0.
const std::vector<std::string> kEarlierLayout = {
    "PRAGMA journal_mode=WAL",
    "CREATE TABLE objects(key BLOB PRIMARY KEY) WITHOUT ROWID",
    "CREATE TABLE counter_values(key BLOB NOT NULL, path BLOB NOT NULL,"
    " value INTEGER NOT NULL, PRIMARY KEY(key, path)) WITHOUT ROWID",
};
// Its key blob of kMachine's counters object, as an SQL literal.
const std::string kEarlierKey =
    "CAST('guid:0000000A-000B-000C-0102030405060708' AS BLOB) || x'00' || "
    "CAST('PrimaryKey' AS BLOB) || x'00' || CAST('Statistics::Counters' AS BLOB)";

// Gives each test a path with no file behind it. The folder name carries the process id, so test
// processes running side by side do not share a file, while a forked child inherits the finished
// path and opens the same one.
class SqliteObjectStoreTest : public testing::Test {
 protected:
  // The result of mkdir is not checked, as a folder that is there already will do. Leftovers are
  // removed with their -wal and -shm files, since SQLite would apply an old log to a new database
  // of the same name.
  void SetUp() override {
    folder_ = testing::TempDir() + "sqlite_object_store_test." + std::to_string(::getpid());
    ::mkdir(folder_.c_str(), 0755);
    path_ = folder_ + "/registry.db";
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path_ + suffix).c_str());
  }
  void TearDown() override {
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path_ + suffix).c_str());
    // The replacement test writes this file and normally renames it away. It is removed here in
    // case it stayed, because rmdir succeeds only on an empty folder.
    std::remove((folder_ + "/other").c_str());
    ::rmdir(folder_.c_str());
  }

  // The counters are copied out inside the callback, so nothing refers to the store's object after
  // Read returns. An object that is not registered fails the test here, so tests that expect
  // absence call the store's own Read instead.
  static Counters Read(const SqliteObjectStore& store, const Por::View::Unit& key) {
    Counters counters;
    EXPECT_TRUE(store.Read(key, [&](const Por::View::Unit& object) {
      counters = HostServices::ReadCounterValues(object);
    }));
    return counters;
  }

  Units u{PorHost::GetHostUnitFactory()};
  std::string folder_;
  std::string path_;
};

TEST_F(SqliteObjectStoreTest, CountersSurviveARestartAndTheSecondRunContinues) {
  {
    // The inner scope stands for the first run: its end closes the store and frees the file's
    // lock, without which the second open below would be refused.
    SqliteObjectStore store(path_);
    ASSERT_TRUE(store.Register(*u.CountersObject(kMachine, u.Comp())).IsSuccess());
    // This value comes with the registration and not from an Update, so the file does not keep it:
    // after the restart the object is known but has no counters.
    ASSERT_TRUE(store.Register(*u.CountersObject(kOther, u.Comp("a", u.QWord(3)))).IsSuccess());
    // An increment of a counter that does not exist starts from 0: a becomes 5 here and 3 after
    // the decrement by 2 that follows, while b is declared as 7.
    ASSERT_TRUE(store
                    .Update(*u.Key(kMachine),
                            *u.Packed(u.Comp(
                                "Values", u.Comp("a", u.Increment(5), "b", u.Declare(u.QWord(7))))))
                    .IsSuccess());
    ASSERT_TRUE(
        store.Update(*u.Key(kMachine), *u.Packed(u.Comp("Values", u.Comp("a", u.Decrement(2)))))
            .IsSuccess());
    EXPECT_EQ(Read(store, *u.Key(kMachine)), (Counters{{"a", 3}, {"b", 7}}));
  }
  SqliteObjectStore store(path_);
  // The host starts again and registers its object as it does on every
  // start: the file knows it, so the registration reports that it exists
  // and the stored counters come back.
  const Common::Error again = store.Register(*u.CountersObject(kMachine, u.Comp()));
  EXPECT_TRUE(HasExistsCause(again)) << std::hex << again.GetCode();
  EXPECT_EQ(Read(store, *u.Key(kMachine)), (Counters{{"a", 3}, {"b", 7}}));
  // Continues from the stored values: a goes from 3 to 13, and b would go from 7 to -93, which an
  // unsigned counter cannot hold.
  ASSERT_TRUE(
      store
          .Update(*u.Key(kMachine),
                  *u.Packed(u.Comp("Values", u.Comp("a", u.Increment(10), "b", u.Decrement(100)))))
          .IsSuccess());
  EXPECT_EQ(Read(store, *u.Key(kMachine)), (Counters{{"a", 13}, {"b", 0}}))
      << "a decrement stops at 0";
  // a is 13 here, so a plain 64-bit addition would wrap around to 12.
  ASSERT_TRUE(
      store
          .Update(*u.Key(kMachine),
                  *u.Packed(u.Comp("Values",
                                   u.Comp("a", u.Increment(std::numeric_limits<uint64_t>::max())))))
          .IsSuccess());
  // Another object of the file was not registered in this process yet.
  EXPECT_FALSE(store.Read(*u.Key(kOther), [](const Por::View::Unit&) {}));
  // The key's row was in the file all along, yet the object could not be read until this call
  // brought it into memory.
  EXPECT_TRUE(HasExistsCause(store.Register(*u.CountersObject(kOther, u.Comp()))));
  EXPECT_EQ(Read(store, *u.Key(kOther)), Counters{}) << "it had no value written by an update";
  EXPECT_EQ(Read(store, *u.Key(kMachine)),
            (Counters{{"a", std::numeric_limits<uint64_t>::max()}, {"b", 0}}))
      << "an increment stops at the largest value, which the file keeps";
}

TEST_F(SqliteObjectStoreTest, TheLargestValueSurvivesARestart) {
  {
    SqliteObjectStore store(path_);
    ASSERT_TRUE(store.Register(*u.CountersObject(kMachine, u.Comp())).IsSuccess());
    // Both values are beyond the signed range of an SQLite INTEGER. The file keeps ~0 as -1 and
    // 2^63 as the smallest signed 64-bit number, and reading must turn the same bits back into the
    // unsigned values.
    ASSERT_TRUE(
        store
            .Update(*u.Key(kMachine),
                    *u.Packed(u.Comp("Values", u.Comp("max", u.Declare(u.QWord(~0ull)), "one",
                                                      u.Declare(u.QWord(1ull << 63))))))
            .IsSuccess());
  }
  SqliteObjectStore store(path_);
  // The result is dropped on purpose in reopenings like this one: the file knows the key, so
  // Register returns a failure although the object is now in memory.
  store.Register(*u.CountersObject(kMachine, u.Comp()));
  EXPECT_EQ(Read(store, *u.Key(kMachine)), (Counters{{"max", ~0ull}, {"one", 1ull << 63}}));
}

TEST_F(SqliteObjectStoreTest, ARefusedPatchChangesNeitherMemoryNorTheFile) {
  {
    SqliteObjectStore store(path_);
    // s holds a string, which gives the patch below something it cannot increment.
    ASSERT_TRUE(
        store.Register(*u.CountersObject(kMachine, u.Comp("s", u.Str(u"text")))).IsSuccess());
    ASSERT_TRUE(
        store.Update(*u.Key(kMachine), *u.Packed(u.Comp("Values", u.Comp("a", u.Increment(4)))))
            .IsSuccess());
    // The patch pairs a valid increment of a with the impossible one of s. It has to be refused as
    // a whole: a stays at 4, where a half-applied patch would leave 5.
    const Common::Error refused =
        store.Update(*u.Key(kMachine),
                     *u.Packed(u.Comp("Values", u.Comp("a", u.Increment(1), "s", u.Increment(1)))));
    EXPECT_TRUE(refused.IsFailure());
    const Common::Error unknown =
        store.Update(*u.Key(kOther), *u.Packed(u.Comp("Values", u.Comp("a", u.Increment(1)))));
    EXPECT_EQ(unknown.GetCode(), HostServices::kObjectNotFoundCode);
    EXPECT_EQ(Read(store, *u.Key(kMachine)), (Counters{{"a", 4}}));
  }
  // Reading through a new store shows what the file holds, not what the first store had in memory.
  SqliteObjectStore store(path_);
  store.Register(*u.CountersObject(kMachine, u.Comp()));
  EXPECT_EQ(Read(store, *u.Key(kMachine)), (Counters{{"a", 4}}));
}

TEST_F(SqliteObjectStoreTest, AFileThatIsNotADatabaseIsRefusedAndLeftAsItWas) {
  // The text is longer than SQLite's 100-byte header, so the refusal rests on what the file holds
  // and not on its being too short.
  const std::string text = "these are somebody's notes, not a database\n" + std::string(5000, 'x');
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before the store opens it.
  std::ofstream(path_, std::ios::binary) << text;
  const std::string failure = OpenFailure(path_);
  EXPECT_NE(failure.find(path_ + " is not an SQLite database"), std::string::npos) << failure;
  EXPECT_EQ(ReadBytes(path_), text);
}

TEST_F(SqliteObjectStoreTest, AFileOfAnotherLayoutIsRefused) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  // The table has one of the store's own names but other columns, so a check of the names alone
  // would take this file for a store.
  ASSERT_EQ(
      sqlite3_exec(db, "CREATE TABLE counter_values(x); INSERT INTO counter_values VALUES(42);",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);
  const std::string failure = OpenFailure(path_);
  EXPECT_NE(failure.find("has tables of another layout"), std::string::npos) << failure;
}

TEST_F(SqliteObjectStoreTest, AFileInUseByAnotherStoreIsRefusedAndKeepsItsCounters) {
  {
    SqliteObjectStore first(path_);
    ASSERT_TRUE(first.Register(*u.CountersObject(kMachine, u.Comp())).IsSuccess());
    ASSERT_TRUE(
        first.Update(*u.Key(kMachine), *u.Packed(u.Comp("Values", u.Comp("a", u.Increment(9)))))
            .IsSuccess());
    // Another process opening the same file while this store holds it.
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      // Assertions made in the child would not reach the parent's results, so the exit status
      // carries the verdict. Leaving by _exit also skips the destructor of the inherited store,
      // which belongs to the parent.
      const std::string failure = OpenFailure(path_);
      ::_exit(failure.find("is locked by another process") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process saw no lock";
    // The refused opening must not have disturbed the holder: it can still write, and 9 + 1 gives
    // the 10 found after reopening.
    ASSERT_TRUE(
        first.Update(*u.Key(kMachine), *u.Packed(u.Comp("Values", u.Comp("a", u.Increment(1)))))
            .IsSuccess());
  }
  SqliteObjectStore store(path_);
  store.Register(*u.CountersObject(kMachine, u.Comp()));
  EXPECT_EQ(Read(store, *u.Key(kMachine)), (Counters{{"a", 10}}));
}

TEST_F(SqliteObjectStoreTest, UpdatesFromSeveralThreadsAtOnceAreAllKept) {
  constexpr int kThreads = 4;
  constexpr int kUpdates = 150;
  {
    SqliteObjectStore store(path_);
    ASSERT_TRUE(store.Register(*u.CountersObject(kMachine, u.Comp())).IsSuccess());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop changes it while the threads run; the store and
      // the other locals outlive the threads, which are joined within the scope.
      threads.emplace_back([&, t] {
        Units units{PorHost::GetHostUnitFactory()};
        const Por::UnitPtr key = units.Key(kMachine);
        const std::string own = "thread." + std::to_string(t);
        for (int i = 0; i < kUpdates; ++i) {
          // Each update changes one counter shared by the threads and one of the thread's own. A
          // lost update shows in the shared counter, and a mix-up between threads in the others.
          const Por::UnitPtr patch = units.Packed(
              units.Comp("Values", units.Comp("all", units.Increment(1), own, units.Increment(2))));
          EXPECT_TRUE(store.Update(*key, *patch).IsSuccess());
          // The result is not used; the call puts readers among the writers, so that reads meet
          // updates in progress on other threads.
          store.Read(
              *key, [](const Por::View::Unit& object) { HostServices::ReadCounterValues(object); });
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  SqliteObjectStore store(path_);
  store.Register(*u.CountersObject(kMachine, u.Comp()));
  // With 4 threads of 150 updates, the shared counter must reach 600 and each thread's own counter
  // 300.
  Counters expected{{"all", kThreads * kUpdates}};
  for (int t = 0; t < kThreads; ++t) expected["thread." + std::to_string(t)] = 2 * kUpdates;
  EXPECT_EQ(Read(store, *u.Key(kMachine)), expected);
}

// Drops the capabilities that let root write files it has no permission
// for, so that a read-only file is read-only for this process too.
bool DropFileOverrides() {
  // Version 3 of the capability interface uses two 32-bit words per set, hence the array of two. A
  // pid of 0 means the calling thread.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
    // The capability number picks the word and the bit: CAP_FOWNER is 3, so bit 3 of data[0] is
    // cleared. The effective set is the one the kernel consults for permission checks.
    data[capability / 32].effective &= ~(1u << (capability % 32));
  }
  return ::syscall(SYS_capset, &header, data) == 0;
}

TEST_F(SqliteObjectStoreTest, AReadOnlyFileIsRefusedAndLeftAsItWas) {
  {
    SqliteObjectStore store(path_);
    ASSERT_TRUE(store.Register(*u.CountersObject(kMachine, u.Comp())).IsSuccess());
    ASSERT_TRUE(
        store.Update(*u.Key(kMachine), *u.Packed(u.Comp("Values", u.Comp("a", u.Increment(2)))))
            .IsSuccess());
  }
  // Taken after the store has closed, when its content is in the main file and not partly in a
  // -wal file beside it.
  const std::string before = ReadBytes(path_);
  ASSERT_EQ(::chmod(path_.c_str(), 0444), 0);
  // In a child, which may give up root's overrides for good.
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // Exit status 2 keeps a failure to set up the case apart from status 1, a store that opened or
    // gave another reason.
    if (!DropFileOverrides()) ::_exit(2);
    const std::string failure = OpenFailure(path_);
    ::_exit(failure.find(path_ + " cannot be written") != std::string::npos ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "2: the capabilities could not be dropped; 1: no clear refusal";
  ::chmod(path_.c_str(), 0644);
  EXPECT_EQ(ReadBytes(path_), before);
  // With its write permission back, the file opens as before and has kept its counter, so the
  // refusal left no mark on it.
  SqliteObjectStore store(path_);
  store.Register(*u.CountersObject(kMachine, u.Comp()));
  EXPECT_EQ(Read(store, *u.Key(kMachine)), (Counters{{"a", 2}}));
}

TEST_F(SqliteObjectStoreTest, ARefusedFileKeepsEveryByteAndGetsNoWalOrShmBeside) {
  // One refused file: the SQL that builds it, the mode it gets afterwards and the text that must
  // follow its path in the message. An empty list of statements stands for a regular file made by
  // the store itself.
  struct Case {
    const char* name;
    std::vector<std::string> statements;
    mode_t mode;
    const char* reason;
  };
  const Case cases[] = {
      {"another layout",
       {"CREATE TABLE objects(x)", "INSERT INTO objects VALUES(42)"},
       0644,
       "has tables of another layout"},
      {"another layout, WAL journal",
       {"PRAGMA journal_mode=WAL", "CREATE TABLE counter_values(x)",
        "INSERT INTO counter_values VALUES(42)"},
       0644,
       "has tables of another layout"},
      {"a later layout",
       {"CREATE TABLE objects(id INTEGER PRIMARY KEY)", "PRAGMA user_version=3"},
       0644,
       "was written by a later version (layout 3"},
      {"an earlier layout with a value the new one cannot keep",
       [] {
         std::vector<std::string> statements = kEarlierLayout;
         statements.push_back("INSERT INTO objects VALUES(" + kEarlierKey + ")");
         // The path blob ends each name with a zero byte, so this one reads Values, deep, x: three
         // names, where a row of counter_values has room for a property and a name.
         statements.push_back("INSERT INTO counter_values VALUES(" + kEarlierKey +
                              ", CAST('Values' AS BLOB) || x'00' || CAST('deep' AS BLOB) || x'00'"
                              " || CAST('x' AS BLOB) || x'00', 5)");
         return statements;
       }(),
       0644, "was written by 1.0.0 and holds a value that is not at <property>/<name>"},
      {"an earlier layout with a key it cannot read",
       [] {
         std::vector<std::string> statements = kEarlierLayout;
         // The last group of the GUID has 8 hexadecimal digits where the earlier layout writes 16,
         // and no traits follow it.
         statements.push_back(
             "INSERT INTO objects VALUES(CAST('guid:0000000A-000B-000C-01020304' AS BLOB))");
         return statements;
       }(),
       0644, "was written by 1.0.0 and holds a key of the earlier layout that cannot be read"},
      // Root may write it, but its mode says it is not to be changed.
      {"a store file of mode 0444", {}, 0444, "cannot be written: read-only file (mode 0444)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one path, so each starts by removing what the one before left there.
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path_ + suffix).c_str());
    if (c.statements.empty()) {
      SqliteObjectStore store(path_);
      ASSERT_TRUE(store.Register(*u.CountersObject(kMachine, u.Comp())).IsSuccess());
    } else {
      Build(path_, c.statements);
    }
    // The mode is set only after the file is built, since building needs to write it.
    ASSERT_EQ(::chmod(path_.c_str(), c.mode), 0);
    // A precondition of the check after the opening: a -wal or -shm file left by the building
    // would otherwise be blamed on the store.
    ASSERT_FALSE(HasSidecar(path_));
    const std::string before = ReadBytes(path_);
    const std::string failure = OpenFailure(path_);
    // The path is part of the expected text, so the message must name the file as well as the
    // reason.
    EXPECT_NE(failure.find(path_ + " " + c.reason), std::string::npos) << failure;
    EXPECT_EQ(ReadBytes(path_), before) << "the refused file was changed";
    EXPECT_FALSE(HasSidecar(path_));
    ::chmod(path_.c_str(), 0644);
  }
}

TEST_F(SqliteObjectStoreTest, AFileOfTheEarlierLayoutIsMigratedAndReadableWithSqlite) {
  std::vector<std::string> statements = kEarlierLayout;
  statements.push_back("INSERT INTO objects VALUES(" + kEarlierKey + ")");
  statements.push_back(
      "INSERT INTO counter_values VALUES(" + kEarlierKey +
      ", CAST('Values' AS BLOB) || x'00' || CAST('requests' AS BLOB) || x'00', 9)");
  // -1 has the bits of the largest unsigned value, so the migrated counter must read as ~0.
  statements.push_back("INSERT INTO counter_values VALUES(" + kEarlierKey +
                       ", CAST('Values' AS BLOB) || x'00' || CAST('max' AS BLOB) || x'00', -1)");
  Build(path_, statements);
  {
    SqliteObjectStore store(path_);
    EXPECT_TRUE(HasExistsCause(store.Register(*u.CountersObject(kMachine, u.Comp()))));
    EXPECT_EQ(Read(store, *u.Key(kMachine)), (Counters{{"max", ~0ull}, {"requests", 9}}));
    // Writes to a migrated counter: 9 becomes 10 in the row carried over, and the query below
    // would show a second row if the update had missed it.
    ASSERT_TRUE(store
                    .Update(*u.Key(kMachine),
                            *u.Packed(u.Comp("Values", u.Comp("requests", u.Increment(1)))))
                    .IsSuccess());
  }
  // Queried after the scope has closed the store, whose exclusive lock would keep this connection
  // out.
  EXPECT_EQ(Query(path_, "PRAGMA user_version"), std::vector<std::string>{"2"});
  // The earlier key wrote the GUID's last 16 digits as one group; the migrated one splits them
  // into 4 and 12. The rows come in the order of the names, max before requests.
  EXPECT_EQ(
      Query(path_,
            "SELECT o.key_type, o.key, o.class, v.property, v.name, v.value"
            " FROM counter_values v JOIN objects o ON o.id = v.object ORDER BY v.name"),
      (std::vector<std::string>{
          "guid|0000000A-000B-000C-0102-030405060708|Statistics::Counters|Values|max|-1",
          "guid|0000000A-000B-000C-0102-030405060708|Statistics::Counters|Values|requests|10"}));
}

TEST_F(SqliteObjectStoreTest, AFileDeletedOrReplacedUnderTheStoreFailsItsWritesAndLosesNothing) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path, const std::string& other)> change;
  };
  const Case cases[] = {
      {"deleted", [](const std::string& path, const std::string&) { ::unlink(path.c_str()); }},
      {"replaced",
       [](const std::string& path, const std::string& other) {
         // The rename puts another inode behind the path, while the store's open descriptor still
         // leads to the old one. Writes through it would go on working, so the path itself has to
         // be compared at the commit.
         std::ofstream(other, std::ios::binary) << "another file";
         ::rename(other.c_str(), path.c_str());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path_ + suffix).c_str());
    SqliteObjectStore store(path_);
    ASSERT_TRUE(store.Register(*u.CountersObject(kMachine, u.Comp())).IsSuccess());
    ASSERT_TRUE(
        store.Update(*u.Key(kMachine), *u.Packed(u.Comp("Values", u.Comp("a", u.Increment(1)))))
            .IsSuccess());
    // A batch of two writes, the file changed before it commits.
    Common::Error first;
    Common::Error second;
    // The change comes last in the batch, after both updates and before the commit that looks at
    // the path. The updates therefore succeed on their own, and the failure appears only in the
    // result of Batch.
    const Common::Error batch = store.Batch([&] {
      first =
          store.Update(*u.Key(kMachine), *u.Packed(u.Comp("Values", u.Comp("a", u.Increment(1)))));
      second =
          store.Update(*u.Key(kMachine), *u.Packed(u.Comp("Values", u.Comp("b", u.Increment(2)))));
      c.change(path_, folder_ + "/other");
    });
    EXPECT_TRUE(first.IsSuccess());
    EXPECT_TRUE(second.IsSuccess());
    ASSERT_EQ(batch.GetCode(), HostServices::kStoreFailedCode);
    const std::string message = MessageOf(batch);
    EXPECT_NE(message.find("was deleted or replaced while the registry had it open"),
              std::string::npos)
        << message;
    // Inside the batch a had reached 2 and b had appeared with 2; undoing it brings back a = 1 and
    // removes b.
    EXPECT_EQ(Read(store, *u.Key(kMachine)), (Counters{{"a", 1}}))
        << "the batch was undone in memory too";
    const Common::Error later =
        store.Update(*u.Key(kMachine), *u.Packed(u.Comp("Values", u.Comp("a", u.Increment(1)))));
    // The failure is remembered, so a write made long after the change gives the same message
    // instead of a new reason.
    EXPECT_EQ(MessageOf(later), message) << "every later write fails";
    EXPECT_EQ(Read(store, *u.Key(kMachine)), (Counters{{"a", 1}}));
  }
}

// Mounts a small tmpfs at `folder`; false when this process may not.
bool MountSmallFileSystem(const std::string& folder, const char* size) {
  // Needs the right to mount, which an ordinary user lacks. The size option caps the file system,
  // so that filling it takes little time and leaves the machine's own disks alone.
  return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
}

// Fills the file system of `folder` with one file; returns its path.
std::string Fill(const std::string& folder) {
  const std::string filler = folder + "/filler";
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string block(4096, 'x');
  // A short write still counts as progress; the loop stops when a write fails because no room is
  // left. If the file could not be opened, the loop does not run at all.
  while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
  }
  ::close(fd);
  // The caller unlinks this path to make room again.
  return filler;
}

TEST_F(SqliteObjectStoreTest, ADiskFullFailsTheWriteSaysSoAndMemoryAndFileAgree) {
  const std::string mount = folder_ + "/small";
  ASSERT_EQ(::mkdir(mount.c_str(), 0755), 0);
  if (!MountSmallFileSystem(mount, "1m")) {
    ::rmdir(mount.c_str());
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno)
                 << "); the full-disk case is not run";
  }
  const std::string path = mount + "/registry.db";
  // The counters after the last update that reported success: what memory must show after the
  // failure, and what the file must give back on the next run.
  Counters acknowledged;
  {
    SqliteObjectStore store(path);
    ASSERT_TRUE(store.Register(*u.CountersObject(kMachine, u.Comp())).IsSuccess());
    ASSERT_TRUE(
        store.Update(*u.Key(kMachine), *u.Packed(u.Comp("Values", u.Comp("a", u.Increment(7)))))
            .IsSuccess());
    // Filled only after the store is set up and has written once, because setting up needs room as
    // well. The store's files may still have space left inside their last pages, so the first
    // updates after this can succeed.
    const std::string filler = Fill(mount);
    // New counters with long names until the file system refuses a write.
    Common::Error failed;
    // Makes each new counter's row more than 200 bytes long, so the remaining space runs out after
    // few updates. The bound of 2000 rounds stops the loop if it does not.
    const std::string padding(200, 'n');
    for (int round = 0; round < 2000 && failed.IsSuccess(); ++round) {
      acknowledged = Read(store, *u.Key(kMachine));
      Por::UnitPtr values = u.Comp("a", u.Increment(1));
      for (int i = 0; i < 20; ++i) {
        const std::string name = padding + std::to_string(round) + "." + std::to_string(i);
        // Each patch creates a counter and raises a as well, so undoing a failed one has to remove
        // the first and set back the second.
        values = u.Comp(name, u.Increment(1), "a", u.Increment(1));
        failed = store.Update(*u.Key(kMachine), *u.Packed(u.Comp("Values", std::move(values))));
        // Leaves before acknowledged is read again, so it keeps the state from before the failed
        // update.
        if (failed.IsFailure()) break;
        acknowledged = Read(store, *u.Key(kMachine));
      }
    }
    ASSERT_TRUE(failed.IsFailure()) << "the file system never filled";
    const std::string message = MessageOf(failed);
    EXPECT_NE(message.find("disk full"), std::string::npos) << message;
    EXPECT_EQ(Read(store, *u.Key(kMachine)), acknowledged) << "memory follows the file";
    // A registration whose commit fails leaves no object in memory.
    const Common::Error registered = store.Register(*u.CountersObject(kOther, u.Comp()));
    // The registration may still find room for its short row, so its effect on memory is checked
    // only when it failed.
    if (registered.IsFailure()) {
      EXPECT_FALSE(store.Read(*u.Key(kOther), [](const Por::View::Unit&) {}));
    }
    ::unlink(filler.c_str());
  }
  {
    // The next run continues from what was acknowledged.
    SqliteObjectStore store(path);
    EXPECT_TRUE(HasExistsCause(store.Register(*u.CountersObject(kMachine, u.Comp()))));
    EXPECT_EQ(Read(store, *u.Key(kMachine)), acknowledged);
  }
  ::umount2(mount.c_str(), MNT_DETACH);
  ::rmdir(mount.c_str());
}

TEST_F(SqliteObjectStoreTest, ARegistrationWhoseCommitFailsLeavesNoObjectInMemory) {
  const std::string mount = folder_ + "/small";
  ASSERT_EQ(::mkdir(mount.c_str(), 0755), 0);
  if (!MountSmallFileSystem(mount, "512k")) {
    ::rmdir(mount.c_str());
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno)
                 << "); the full-disk case is not run";
  }
  const std::string path = mount + "/registry.db";
  {
    // Opened while there is room, so that the first thing to fail in this store is the
    // registration and not the opening.
    SqliteObjectStore store(path);
    const std::string filler = Fill(mount);
    // A new store file cannot be set up either: refused, and not left.
    const std::string fresh = mount + "/fresh.db";
    const std::string refused = OpenFailure(fresh);
    EXPECT_NE(refused.find(fresh + " cannot be set up: disk full"), std::string::npos) << refused;
    // Setting up had to create the file before it could fail, so the refusal must also take it
    // away again, along with any -wal or -shm file.
    EXPECT_FALSE(::access(fresh.c_str(), F_OK) == 0 || HasSidecar(fresh));
    const Common::Error registered = store.Register(*u.CountersObject(kMachine, u.Comp()));
    ASSERT_TRUE(registered.IsFailure()) << "the registration found room after all";
    const std::string message = MessageOf(registered);
    EXPECT_NE(message.find("disk full"), std::string::npos) << message;
    EXPECT_FALSE(store.Read(*u.Key(kMachine), [](const Por::View::Unit&) {}));
    // The undone registration leaves the key unknown, so the update reports a missing object and
    // not the full disk.
    const Common::Error update =
        store.Update(*u.Key(kMachine), *u.Packed(u.Comp("Values", u.Comp("a", u.Increment(1)))));
    EXPECT_EQ(update.GetCode(), HostServices::kObjectNotFoundCode);
    ::unlink(filler.c_str());
    // Unlike a deleted or replaced file, a full disk does not end the store's use: the same store
    // takes the same registration once the filler is gone.
    ASSERT_TRUE(store.Register(*u.CountersObject(kMachine, u.Comp())).IsSuccess())
        << "registered once there is room";
    ASSERT_TRUE(
        store.Update(*u.Key(kMachine), *u.Packed(u.Comp("Values", u.Comp("a", u.Increment(3)))))
            .IsSuccess());
  }
  {
    SqliteObjectStore store(path);
    EXPECT_TRUE(HasExistsCause(store.Register(*u.CountersObject(kMachine, u.Comp()))));
    EXPECT_EQ(Read(store, *u.Key(kMachine)), (Counters{{"a", 3}}));
  }
  ::umount2(mount.c_str(), MNT_DETACH);
  ::rmdir(mount.c_str());
}

// A child process writes batches of ten writes, each write adding 1 to x
// and 2 to y, and reports x after each commit; it is killed at a random
// moment, again and again. Each time the file must open intact with y = 2x,
// x a whole number of batches, at least what was reported and at most one
// batch more (the one that committed as the child died).
TEST_F(SqliteObjectStoreTest, AWriterKilledAtRandomMomentsLeavesAPrefixOfItsBatches) {
  constexpr uint64_t kBatch = 10;
  // The fixed seed repeats the same draws in every run, but where the kill lands in the child's
  // work still depends on scheduling.
  std::mt19937 random(20270105);
  // Carried from round to round, as every child continues with the counters the earlier ones left
  // in the file.
  uint64_t reported = 0;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      ::close(channel[0]);
      // The parent has no store open at the fork: the one it checks with lives to the end of the
      // round, which frees the lock for the next child.
      SqliteObjectStore store(path_);
      Units units{PorHost::GetHostUnitFactory()};
      store.Register(*units.CountersObject(kMachine, units.Comp()));
      const Por::UnitPtr key = units.Key(kMachine);
      const Por::UnitPtr patch = units.Packed(
          units.Comp("Values", units.Comp("x", units.Increment(1), "y", units.Increment(2))));
      for (;;) {
        Common::Error each;
        const Common::Error batch = store.Batch([&] {
          // each keeps the result of the last update only. That is enough for a failure that
          // undoes the batch, since the writes after it fail with it too.
          for (uint64_t i = 0; i < kBatch; ++i) each = store.Update(*key, *patch);
        });
        if (batch.IsFailure() || each.IsFailure()) ::_exit(3);
        uint64_t x = 0;
        store.Read(*key, [&](const Por::View::Unit& object) {
          x = HostServices::ReadCounterValues(object)["x"];
        });
        // Sent only after Batch has returned, so a reported x is a committed one. Eight bytes go
        // into a pipe in one piece, so the parent does not see half a number.
        if (::write(channel[1], &x, sizeof x) != sizeof x) ::_exit(4);
      }
    }
    ::close(channel[1]);
    // Let it report a few batches, then kill it within a little while.
    const int wanted = 1 + static_cast<int>(random() % 20);
    for (int i = 0; i < wanted; ++i) {
      uint64_t x = 0;
      // The read waits for the child's next report. It comes back short when the child has ended,
      // because the parent has closed its own writing end by then.
      if (::read(channel[0], &x, sizeof x) != sizeof x) break;
      reported = x;
    }
    ::usleep(static_cast<useconds_t>(random() % 3000));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child's loop ends only through its exit codes 3 and 4, so an ordinary exit here means
    // that a batch or a report failed before the kill.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own: " << status;
    // Collects the reports still in the pipe from before the kill. Without them the lower bound
    // checked below would be too low, and a lost batch could pass unseen.
    for (uint64_t x = 0; ::read(channel[0], &x, sizeof x) == sizeof x;) reported = x;
    ::close(channel[0]);

    // Runs before a store opens the file, so SQLite checks the file as the killed writer left it,
    // with no destructor having tidied it.
    EXPECT_EQ(Query(path_, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    SqliteObjectStore store(path_);
    store.Register(*u.CountersObject(kMachine, u.Comp()));
    const Counters counters = Read(store, *u.Key(kMachine));
    // A counter that no committed batch has written is absent from the map and counts as 0.
    const uint64_t x = counters.count("x") ? counters.at("x") : 0;
    const uint64_t y = counters.count("y") ? counters.at("y") : 0;
    EXPECT_EQ(y, 2 * x) << "a write was cut in two";
    EXPECT_EQ(x % kBatch, 0u) << "a batch was cut";
    EXPECT_GE(x, reported) << "a committed batch was lost";
    // The child reports after each commit, so at most one batch can be committed and unreported:
    // with 40 reported, x is 40 or 50.
    EXPECT_LE(x, reported + kBatch);
    // The next child starts from x, which may be one batch beyond the last report, so the lower
    // bound has to move up with it.
    reported = x;
  }
}

}  // namespace
