/*
 * Checks that a key gives each thread its own slot, that several live keys do not disturb one
 * another, and that using OUT_OF_INDEXES both fails and is reported. The reporting test depends on
 * the safe-assertion mode and skips itself when assertions leave no trace records. Keys made by
 * the other tests are deleted at their end.
 */
#include "common/unix/tls_unix.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/safe_assert.h"
#include "common/string.h"
#include "common/trace_recorder_test_support.h"

namespace Common {
namespace {

TEST(TlsTest, AValueStartsNullAndIsSeenOnlyByTheThreadThatSetIt) {
  const Tls::Key key = Tls::Create();
  ASSERT_NE(key, Tls::OUT_OF_INDEXES);
  int mine = 1;
  int theirs = 2;
  ASSERT_EQ(Tls::GetValue(key), nullptr);
  ASSERT_TRUE(Tls::SetValue(key, &mine));

  // Starts non-null, so the null expected below can only have come from GetValue on the new
  // thread.
  void* seenByOther = &mine;
  void* otherAfterSet = nullptr;
  std::thread([&] {
    seenByOther = Tls::GetValue(key);
    Tls::SetValue(key, &theirs);
    otherAfterSet = Tls::GetValue(key);
  }).join();

  EXPECT_EQ(seenByOther, nullptr);
  EXPECT_EQ(otherAfterSet, &theirs);
  EXPECT_EQ(Tls::GetValue(key), &mine);
  EXPECT_TRUE(Tls::Delete(key));
}

TEST(TlsTest, KeysAreDistinctAndIndependent) {
  std::vector<Tls::Key> keys;
  std::vector<int> values(8);
  for (size_t i = 0; i < values.size(); ++i) {
    keys.push_back(Tls::Create());
    ASSERT_NE(keys.back(), Tls::OUT_OF_INDEXES);
    ASSERT_TRUE(Tls::SetValue(keys.back(), &values[i]));
  }

  // The set drops duplicates, so equal sizes mean that no key was handed out twice.
  EXPECT_EQ(std::set<Tls::Key>(keys.begin(), keys.end()).size(), keys.size());
  // Values are read back only after every key has been set, so a later SetValue that hit an
  // earlier key's slot would show here.
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(Tls::GetValue(keys[i]), &values[i]);
    EXPECT_TRUE(Tls::Delete(keys[i]));
  }
}

TEST(TlsTest, UsingNoKeyIsReportedAndFails) {
  if ((Detail::SafeAssertMode() & Detail::kAssertEvent) == 0) {
    GTEST_SKIP() << "safe assertions are not traced in this environment";
  }
  int value = 0;
  const struct {
    const char* name;
    // The number tls_unix.cc passes to SafeAssert as a literal; change both together.
    int line;
    std::function<bool()> call;  // true when the call failed as it should
  } kCases[] = {
      {"Delete", 29, [] { return !Tls::Delete(Tls::OUT_OF_INDEXES); }},
      {"GetValue", 35, [] { return Tls::GetValue(Tls::OUT_OF_INDEXES) == nullptr; }},
      {"SetValue", 41, [&value] { return !Tls::SetValue(Tls::OUT_OF_INDEXES, &value); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Testing::TraceRecorder recorder;

    EXPECT_TRUE(c.call());

    const auto records = recorder.Records();
    // Stops the test here when nothing was recorded, because records[0] below needs an element.
    ASSERT_FALSE(records.empty());
    const std::string expected =
        "Assertion failed: key != Common::Tls::OUT_OF_INDEXES, file "
        "common/unix/tls_unix, line " +
        std::to_string(c.line);
    EXPECT_EQ(records[0].text, String(expected.begin(), expected.end()));
  }
}

}  // namespace
}  // namespace Common
