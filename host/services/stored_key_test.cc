#include "host/services/stored_key.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace std::string_literals;

// Key blobs of the store's earlier layout: the value, then each trait name
// after a NUL. What the reader makes of each, or that it refuses it.
TEST(StoredKeyTest, EarlierBlobsReadAsTheirColumnsOrAreRefused) {
  struct Case {
    const char* what;
    std::string blob;
    bool accepted;
    const char* type;
    const char* text;
    const char* cls;
  };
  const Case cases[] = {
      {"a GUID key of the counters class",
       "guid:5EC0DE00-0591-4C53-8000434F554E5453\0PrimaryKey\0Statistics::Counters"s, true, "guid",
       "5EC0DE00-0591-4C53-8000-434F554E5453", "Statistics::Counters"},
      {"a number, traits sorted", "qword:42\0b\0PrimaryKey\0a"s, true, "qword", "42", "a, b"},
      {"a string of UTF-16 units", "string:00680069\0PrimaryKey"s, true, "string", "hi", ""},
      {"no type", "42\0PrimaryKey"s, false, "", "", ""},
      {"a GUID too short", "guid:5EC0DE00-0591-4C53-8000\0PrimaryKey"s, false, "", "", ""},
      {"a number with a sign", "qword:-1\0PrimaryKey"s, false, "", "", ""},
      {"an unpaired surrogate", "string:D800\0PrimaryKey"s, false, "", "", ""},
      // The class column joins the names with ", ": a name holding it could
      // not be told apart from two names, and ", PrimaryKey" would read as
      // the primary-key trait.
      {"a trait name holding the separator", "qword:4\0x\0, PrimaryKey\0PrimaryKey"s, false, "", "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostServices::StoredKey key;
    ASSERT_EQ(HostServices::StoredKeyOfEarlierBlob(c.blob, key), c.accepted);
    if (!c.accepted) continue;
    EXPECT_EQ(key.type, c.type);
    EXPECT_EQ(key.text, c.text);
    EXPECT_EQ(key.cls, c.cls);
  }
}

}  // namespace
