/*
 * Exercises the SQLite-backed store against a real file in a temporary folder. Most tests write
 * through one store, let it go out of scope and open a second on the same path, since only values
 * read back by a new store prove what the file holds. The first store has to be gone by then,
 * because it keeps the file locked while it lives. Refused openings are checked by the text of the
 * exception and, where the file must stay untouched, by comparing its bytes. Cases that need a
 * second process or reduced privileges run in a forked child that answers through its exit status.
 */
#include "host/services/sqlite_object_store.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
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

constexpr Common::Guid kMachine{0xA, 0xB, 0xC, {1, 2, 3, 4, 5, 6, 7, 8}};
// Differs from kMachine in the last byte alone, so a key text that lost the end of the GUID would
// mix the two objects up.
constexpr Common::Guid kOther{0xA, 0xB, 0xC, {1, 2, 3, 4, 5, 6, 7, 9}};

std::string ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

bool HasExistsCause(const Common::Error& error) {
  // Starts with the error itself and follows the causes until one is not a failure, so the code is
  // found at any depth.
  for (Common::Error at = error; at.IsFailure(); at = at.GetCause()) {
    if (at.GetCode() == HostServices::kObjectExistsCode) return true;
  }
  return false;
}

// The text of the StoreOpenFailure that opening `path` throws, or "" when
// it opens.
std::string OpenFailure(const std::string& path) {
  try {
    // A store that does open is destroyed at once, which releases the file again.
    SqliteObjectStore store(path);
  } catch (const StoreOpenFailure& failure) {
    return failure.what();
  }
  return "";
}

class SqliteObjectStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    folder_ = testing::TempDir() + "sqlite_object_store_test." + std::to_string(::getpid());
    ::mkdir(folder_.c_str(), 0755);
    path_ = folder_ + "/registry.db";
    // The -wal and -shm files belong to the database: a journal left by an earlier run could bring
    // its content into a new file.
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path_ + suffix).c_str());
  }
  void TearDown() override {
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path_ + suffix).c_str());
    std::remove((folder_ + "/other").c_str());
    ::rmdir(folder_.c_str());
  }

  static Counters Read(const SqliteObjectStore& store, const Por::View::Unit& key) {
    Counters counters;
    // A missing object is recorded as a test failure and gives an empty map, so use this only for
    // registered keys.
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
    // The block ends this store's life, and with it the lock that would make the second opening
    // fail.
    SqliteObjectStore store(path_);
    ASSERT_TRUE(store.Register(*u.CountersObject(kMachine, u.Comp())).IsSuccess());
    // This 3 arrives with the registration and no update touches it, so it must not come back
    // after the restart.
    ASSERT_TRUE(store.Register(*u.CountersObject(kOther, u.Comp("a", u.QWord(3)))).IsSuccess());
    ASSERT_TRUE(store
                    .Update(*u.Key(kMachine),
                            *u.Packed(u.Comp(
                                "Values", u.Comp("a", u.Increment(5), "b", u.Declare(u.QWord(7))))))
                    .IsSuccess());
    ASSERT_TRUE(
        store.Update(*u.Key(kMachine), *u.Packed(u.Comp("Values", u.Comp("a", u.Decrement(2)))))
            .IsSuccess());
    // a goes from nothing to 5 and then down by 2 to 3; b is declared as 7.
    EXPECT_EQ(Read(store, *u.Key(kMachine)), (Counters{{"a", 3}, {"b", 7}}));
  }
  SqliteObjectStore store(path_);
  // The host starts again and registers its object as it does on every
  // start: the file knows it, so the registration reports that it exists
  // and the stored counters come back.
  const Common::Error again = store.Register(*u.CountersObject(kMachine, u.Comp()));
  EXPECT_TRUE(HasExistsCause(again)) << std::hex << again.GetCode();
  EXPECT_EQ(Read(store, *u.Key(kMachine)), (Counters{{"a", 3}, {"b", 7}}));
  // Continues from the stored values: 3 + 10 gives 13, and 7 - 100 stops at 0.
  ASSERT_TRUE(
      store
          .Update(*u.Key(kMachine),
                  *u.Packed(u.Comp("Values", u.Comp("a", u.Increment(10), "b", u.Decrement(100)))))
          .IsSuccess());
  EXPECT_EQ(Read(store, *u.Key(kMachine)), (Counters{{"a", 13}, {"b", 0}}))
      << "a decrement stops at 0";
  ASSERT_TRUE(
      store
          .Update(*u.Key(kMachine),
                  *u.Packed(u.Comp("Values",
                                   u.Comp("a", u.Increment(std::numeric_limits<uint64_t>::max())))))
          .IsSuccess());
  // Another object of the file was not registered in this process yet.
  EXPECT_FALSE(store.Read(*u.Key(kOther), [](const Por::View::Unit&) {}));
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
    // Both values lie beyond the signed 64-bit range of an SQLite integer: as stored, ~0 is -1 and
    // 1 << 63 is the smallest negative number. They return intact only if the bits survive both
    // casts.
    ASSERT_TRUE(
        store
            .Update(*u.Key(kMachine),
                    *u.Packed(u.Comp("Values", u.Comp("max", u.Declare(u.QWord(~0ull)), "one",
                                                      u.Declare(u.QWord(1ull << 63))))))
            .IsSuccess());
  }
  SqliteObjectStore store(path_);
  // The result is ignored: the key is in the file already, so this reports a failure while it
  // restores the values.
  store.Register(*u.CountersObject(kMachine, u.Comp()));
  EXPECT_EQ(Read(store, *u.Key(kMachine)), (Counters{{"max", ~0ull}, {"one", 1ull << 63}}));
}

TEST_F(SqliteObjectStoreTest, ARefusedPatchChangesNeitherMemoryNorTheFile) {
  {
    SqliteObjectStore store(path_);
    ASSERT_TRUE(
        store.Register(*u.CountersObject(kMachine, u.Comp("s", u.Str(u"text")))).IsSuccess());
    ASSERT_TRUE(
        store.Update(*u.Key(kMachine), *u.Packed(u.Comp("Values", u.Comp("a", u.Increment(4)))))
            .IsSuccess());
    // The increment of a would fit, but s holds a string. The patch has to fail as a whole,
    // leaving a at 4 and not 5.
    const Common::Error refused =
        store.Update(*u.Key(kMachine),
                     *u.Packed(u.Comp("Values", u.Comp("a", u.Increment(1), "s", u.Increment(1)))));
    EXPECT_TRUE(refused.IsFailure());
    const Common::Error unknown =
        store.Update(*u.Key(kOther), *u.Packed(u.Comp("Values", u.Comp("a", u.Increment(1)))));
    EXPECT_EQ(unknown.GetCode(), HostServices::kObjectNotFoundCode);
    EXPECT_EQ(Read(store, *u.Key(kMachine)), (Counters{{"a", 4}}));
  }
  // The new store shows that the refused patch left no trace in the file either.
  SqliteObjectStore store(path_);
  store.Register(*u.CountersObject(kMachine, u.Comp()));
  EXPECT_EQ(Read(store, *u.Key(kMachine)), (Counters{{"a", 4}}));
}

TEST_F(SqliteObjectStoreTest, AFileThatIsNotADatabaseIsRefusedAndLeftAsItWas) {
  // The padding makes the file far longer than a database header, so it is refused for its content
  // and not for being short. An empty file would not do, as SQLite takes one for a new database.
  const std::string text = "these are somebody's notes, not a database\n" + std::string(5000, 'x');
  std::ofstream(path_, std::ios::binary) << text;
  const std::string failure = OpenFailure(path_);
  EXPECT_NE(failure.find(path_ + " is not an SQLite database"), std::string::npos) << failure;
  // Equal bytes show that the opening failed before anything was written.
  EXPECT_EQ(ReadBytes(path_), text);
}

TEST_F(SqliteObjectStoreTest, AFileOfAnotherLayoutIsRefused) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  // The table has the right name but one unrelated column. CREATE TABLE IF NOT EXISTS leaves it
  // alone, so the opening gets as far as preparing the statements.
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
      // The child reports by exit status, because a failed expectation in its copy of the test
      // would not reach the parent. _exit also skips the destructors, so the child does not close
      // its copy of `first`.
      const std::string failure = OpenFailure(path_);
      ::_exit(failure.find("is locked by another process") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process saw no lock";
    // The refused opening must not have disturbed the holder: 9 + 1 gives the 10 expected below.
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
      threads.emplace_back([&, t] {
        Units units{PorHost::GetHostUnitFactory()};
        const Por::UnitPtr key = units.Key(kMachine);
        const std::string own = "thread." + std::to_string(t);
        for (int i = 0; i < kUpdates; ++i) {
          // Every thread increments the shared counter and one of its own in the same patch, so a
          // lost update shows up in either total.
          const Por::UnitPtr patch = units.Packed(
              units.Comp("Values", units.Comp("all", units.Increment(1), own, units.Increment(2))));
          EXPECT_TRUE(store.Update(*key, *patch).IsSuccess());
          // Reads are mixed in so that they run while other threads write.
          store.Read(
              *key, [](const Por::View::Unit& object) { HostServices::ReadCounterValues(object); });
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  SqliteObjectStore store(path_);
  store.Register(*u.CountersObject(kMachine, u.Comp()));
  // Four threads with 150 updates each make 600 for the shared counter, and 2 * 150 = 300 for each
  // thread's own.
  Counters expected{{"all", kThreads * kUpdates}};
  for (int t = 0; t < kThreads; ++t) expected["thread." + std::to_string(t)] = 2 * kUpdates;
  EXPECT_EQ(Read(store, *u.Key(kMachine)), expected);
}

// Drops the capabilities that let root write files it has no permission
// for, so that a read-only file is read-only for this process too.
bool DropFileOverrides() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  // Version 3 of the interface spreads the capabilities over two 32-bit words, so the kernel fills
  // two elements.
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
    // The quotient picks the word and the remainder the bit: CAP_DAC_OVERRIDE, number 1, is bit 1
    // of word 0. Only the effective set changes, which is the one the kernel checks on access.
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
  // Taken after the store has closed, when SQLite has moved the journal's content into the main
  // file.
  const std::string before = ReadBytes(path_);
  ASSERT_EQ(::chmod(path_.c_str(), 0444), 0);
  // In a child, which may give up root's overrides for good.
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // Without this step a test run as root could still write the file, and the refusal would not
    // happen. Status 2 keeps that setup problem apart from a wrong message.
    if (!DropFileOverrides()) ::_exit(2);
    const std::string failure = OpenFailure(path_);
    ::_exit(failure.find(path_ + " cannot be written") != std::string::npos ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status means something only if the child ended normally.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "2: the capabilities could not be dropped; 1: no clear refusal";
  ::chmod(path_.c_str(), 0644);
  // Compared before the next store opens, since that one may write to the file.
  EXPECT_EQ(ReadBytes(path_), before);
  SqliteObjectStore store(path_);
  store.Register(*u.CountersObject(kMachine, u.Comp()));
  EXPECT_EQ(Read(store, *u.Key(kMachine)), (Counters{{"a", 2}}));
}

}  // namespace
