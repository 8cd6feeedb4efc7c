/*
 * Tests the parsing of machine-id text, the choice between file and configured GUID, the injected
 * failure, and the lookup of the interface by name. Parsing is tested on strings alone; the
 * service tests then use temporary files or a path that does not exist. Two distinct GUIDs, one
 * for the digits and one for the fallback, show which source an identity came from.
 */
#include "host/services/machine_manager_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/line_tag.h"

namespace {

constexpr Common::Guid kConfigured{0xC0FFEE, 0x1234, 0x5678, {9, 8, 7, 6, 5, 4, 3, 2}};
// The digits 0123456789abcdef, twice over, split into GUID fields: four bytes, two, two, then
// eight single ones.
constexpr Common::Guid kFromDigits{
    0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

// A file in the test's temporary folder, removed afterwards.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& contents) {
    // A writable array, because mkstemp replaces the X characters in place with the name it chose.
    char pattern[] = "/tmp/machine_id_test_XXXXXX";
    const int fd = mkstemp(pattern);
    path_ = pattern;
    // mkstemp has already created the file; only its name is needed from here on, as the stream
    // opens it again.
    if (fd >= 0) close(fd);
    std::ofstream(path_, std::ios::binary) << contents;
  }
  ~TemporaryFile() { std::remove(path_.c_str()); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

TEST(MachineIdTest, ParsesThirtyTwoHexDigitsAndNothingElse) {
  struct Case {
    const char* name;
    // A std::string, because one case has a zero byte inside. Its literal is split after the \0,
    // since the digits 123 would otherwise join the octal escape, and its length of 33 is given
    // because construction from a plain pointer would stop at the zero.
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"lower case with a line feed", "0123456789abcdef0123456789abcdef\n", true},
      {"upper case without a line feed", "0123456789ABCDEF0123456789ABCDEF", true},
      {"empty", "", false},
      {"one digit short", "0123456789abcdef0123456789abcde\n", false},
      {"one digit more", "0123456789abcdef0123456789abcdef0", false},
      {"two line feeds", "0123456789abcdef0123456789abcdef\n\n", false},
      {"a letter that is no digit", "0123456789abcdeg0123456789abcdef\n", false},
      {"dashes", "01234567-89ab-cdef-0123-456789abcdef", false},
      {"a space", "0123456789abcdef 123456789abcdef\n", false},
      {"an embedded zero byte",
       std::string("0123456789abcdef\0"
                   "123456789abcdef\n",
                   33),
       false},
      {"carriage return", "0123456789abcdef0123456789abcdef\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Common::Guid> parsed = HostServices::ParseMachineId(c.text);
    // ASSERT rather than EXPECT, as the dereference below needs a value.
    ASSERT_EQ(parsed.has_value(), c.valid);
    if (c.valid) {
      EXPECT_EQ(*parsed, kFromDigits);
    }
  }
}

TEST(MachineIdTest, ServiceTakesTheFileOrElseTheConfiguredGuid) {
  struct Case {
    const char* name;
    const char* contents;  // null: no file
    Common::Guid expected;
    HostServices::MachineIdSource source;
  };
  // The long file has 48 digits and a line feed. The reader stops after 34 bytes, which is already
  // too long for the parser, so its first 32 digits are not taken for an identity.
  const Case cases[] = {
      {"a machine-id file", "0123456789abcdef0123456789abcdef\n", kFromDigits,
       HostServices::MachineIdSource::kMachineIdFile},
      {"no file", nullptr, kConfigured, HostServices::MachineIdSource::kConfigured},
      {"a malformed file", "not a machine id\n", kConfigured,
       HostServices::MachineIdSource::kConfigured},
      {"a long file", "0123456789abcdef0123456789abcdef0123456789abcdef\n", kConfigured,
       HostServices::MachineIdSource::kConfigured},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFile file(c.contents != nullptr ? c.contents : "");
    // The temporary file exists in the "no file" case too; adding a suffix to its unique name
    // gives a path that was not created.
    const std::string path = c.contents != nullptr ? file.Path() : file.Path() + ".missing";
    HostServices::MachineManagerService service(kConfigured, path);

    Common::Guid id{};
    EXPECT_TRUE(service.GetMachineID(id).IsSuccess());
    EXPECT_EQ(id, c.expected);
    EXPECT_EQ(service.Source(), c.source);
  }
}

TEST(MachineIdTest, ThisMachineIsReadFromItsMachineIdWhenItHasOne) {
  HostServices::MachineManagerService service(kConfigured);
  const std::optional<Common::Guid> fromFile =
      HostServices::ReadMachineIdFile(HostServices::kMachineIdPath);
  // Holds on machines with and without a usable machine-id file, because the expected value comes
  // from the same reader.
  EXPECT_EQ(service.Identity(), fromFile.value_or(kConfigured));
}

TEST(MachineIdTest, FailureIsReturnedUntilCleared) {
  // The missing file pins the identity to kConfigured, whatever machine runs the test.
  HostServices::MachineManagerService service(kConfigured, "/nonexistent/machine-id");
  const Common::Error failure(0x00910001, "no identity",
                              Common::MakeLineTag("host/test", "Test", 1));

  service.FailWith(failure);
  Common::Guid id{};
  const Common::Error returned = service.GetMachineID(id);
  EXPECT_EQ(returned.GetNode(), failure.GetNode()) << "the very error it was given";
  EXPECT_EQ(id, Common::Guid{}) << "the output stays as the caller left it";

  service.FailWith(Common::Success);
  EXPECT_TRUE(service.GetMachineID(id).IsSuccess());
  EXPECT_EQ(id, kConfigured);
}

TEST(MachineIdTest, OffersTheMachineManagerByName) {
  HostServices::MachineManagerService service(kConfigured, "/nonexistent/machine-id");
  ComponentManagement::Component& component = service;

  // The name is the Itanium ABI mangling of a pointer to MachineManagement::MachineManager: P for
  // pointer, N and E around the nested name, and a length before each part, here 17 and 14.
  EXPECT_EQ(component.CastByName("PN17MachineManagement14MachineManagerE"),
            static_cast<MachineManagement::MachineManager*>(&service));
  // An interface that this service does not offer gives null.
  EXPECT_EQ(component.CastByName("PN3Dml14ObjectRegistryE"), nullptr);
}

}  // namespace
