#include "common/runtime/service_lookup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "catalogue/message_ids.h"
#include "common/localized_error.h"
#include "common/runtime/component_registry_test_support.h"

namespace {

using Runtime::Testing::OfferingComponent;
using Runtime::Testing::ScriptedRegistry;

// A mangled pointer type in which each name is preceded by its length, 17 and 14 here. Error
// messages show it without the leading P.
constexpr char kMachineKey[] = "PN17MachineManagement14MachineManagerE";

// `function` and `line` are the literals stored in the error's tag, not the place where the code
// now stands.
struct Expected {
  uint32_t code;
  std::u16string message;
  const char* function;
  uint32_t line;
};

void ExpectError(const Common::Error& error, const Expected& expected) {
  EXPECT_EQ(error.GetCode(), expected.code);
  EXPECT_EQ(error.GetMessage(), expected.message);
  // The lines below dereference the node, so a null one must end this helper. ASSERT leaves only
  // the helper; the calling test goes on.
  ASSERT_NE(error.GetNode(), nullptr);
  EXPECT_STREQ(error.GetNode()->tag.file, "common/runtime/component_registry");
  EXPECT_STREQ(error.GetNode()->tag.function, expected.function);
  EXPECT_EQ(error.GetNode()->tag.line, expected.line);
  // Recomputes the tag's code from file, function and line, so a code that does not belong to the
  // other three fields is noticed.
  EXPECT_EQ(error.GetNode()->tag.code, Common::MakeLineTag("common/runtime/component_registry",
                                                           expected.function, expected.line)
                                           .code);
  EXPECT_TRUE(error.GetCause().IsSuccess());
}

// Returns a copy of the thrown error. When nothing is thrown it records a failure and returns a
// default error, so the caller's comparisons still run.
Common::Error LookupFailure(ComponentRegistry* registry, uint32_t service, const char* key) {
  try {
    Runtime::FindService(registry, service, key);
  } catch (const Common::Error& error) {
    return error;
  }
  ADD_FAILURE() << "FindService did not throw";
  return {};
}

TEST(ComponentRegistryTest, ServiceNamesAreTheKnownTen) {
  const std::map<uint32_t, std::string> expected = {
      {144, "TaskManagement::TaskManager"},
      {145, "MachineManagement::MachineManager"},
      {182, "ConfigurationManagement::ConfigurationManager"},
      {272, "Dml::PostOffice"},
      {273, "Dml::ObjectRegistry"},
      {292, "EnvironmentAccessor"},
      {298, "Por::UnitFactoryProvider"},
      {304, "Tol::MesssageProcessor"},
      {319, "Messaging::MessagingSystem"},
      {344, "Core::Sessions::SessionManager"},
  };
  // The range covers the known numbers, 144 to 344, with the gaps between them and values on
  // either side, so a search that returned a neighbouring entry would show up.
  for (uint32_t number = 0; number < 400; ++number) {
    SCOPED_TRACE(number);
    const auto found = expected.find(number);
    EXPECT_EQ(std::string(Runtime::GetServiceName(number)),
              found == expected.end() ? "" : found->second);
  }
  EXPECT_TRUE(Runtime::GetServiceName(UINT32_MAX).empty());
}

TEST(ComponentRegistryTest, NullRegistryThrowsTheDereferenceError) {
  try {
    Runtime::Dereference(nullptr);
    FAIL() << "Dereference(nullptr) must throw";
  } catch (const Common::Error& error) {
    ExpectError(error, {0x017E0013,
                        Common::FormatLocalizedMessage(Catalogue::kComponentRegistryMissing, {}),
                        "Dereference", 33});
  }
  // FindService must let the same error through unchanged, with the tag of Dereference and not one
  // of its own.
  ExpectError(LookupFailure(nullptr, 145, kMachineKey),
              {0x017E0013, Common::FormatLocalizedMessage(Catalogue::kComponentRegistryMissing, {}),
               "Dereference", 33});

  ScriptedRegistry registry;
  EXPECT_EQ(Runtime::Dereference(&registry), &registry);
}

TEST(ComponentRegistryTest, LookupFailuresNameTheServiceOrItsNumber) {
  struct Case {
    const char* name;
    uint32_t service;
    std::vector<bool> answers;  // whether each GetComponent call finds a component
    Expected expected;
  };
  const std::u16string machine = u"MachineManagement::MachineManager";
  const std::u16string type = u"N17MachineManagement14MachineManagerE";
  // In the last two cases the answer changes between the calls, and the second one decides.
  // {false, true} gives the bad-cast error although no cast was tried; {true, false} gives the
  // not-found error although a component was there at first.
  const Case cases[] = {
      {"known service missing",
       145,
       {false, false},
       {0x00AC0002, Common::FormatLocalizedMessage(Catalogue::kServiceNotFound, {machine}),
        "MakeNotFoundError", 67}},
      {"unknown service missing",
       999,
       {false, false},
       {0x00AC0002, Common::FormatLocalizedMessage(Catalogue::kServiceNumberNotFound, {u"999"}),
        "MakeNotFoundError", 68}},
      {"known service of another type",
       145,
       {true, true},
       {0x017E0019, Common::FormatLocalizedMessage(Catalogue::kServiceBadCast, {machine, type}),
        "MakeBadCastError", 75}},
      {"unknown service of another type",
       999,
       {true, true},
       {0x017E0019,
        Common::FormatLocalizedMessage(Catalogue::kServiceNumberBadCast, {u"999", type}),
        "MakeBadCastError", 76}},
      {"service appearing on the second call",
       145,
       {false, true},
       {0x017E0019, Common::FormatLocalizedMessage(Catalogue::kServiceBadCast, {machine, type}),
        "MakeBadCastError", 75}},
      {"service gone on the second call",
       145,
       {true, false},
       {0x00AC0002, Common::FormatLocalizedMessage(Catalogue::kServiceNotFound, {machine}),
        "MakeNotFoundError", 67}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Offers a different key than the one looked up, so a found component still fails the cast.
    OfferingComponent other("PN5Other7ServiceE");
    ScriptedRegistry registry;
    for (bool found : c.answers) registry.Script(c.service, found ? &other : nullptr);

    ExpectError(LookupFailure(&registry, c.service, kMachineKey), c.expected);
    // A failed lookup asks exactly twice, both times for the same number.
    EXPECT_EQ(registry.Calls(), (std::vector<uint32_t>{c.service, c.service}));
  }
}

// Literal texts notice a change in the bundle's wording, which the cases above would follow
// without failing.
TEST(ComponentRegistryTest, MessagesReadAsTheBundleSaysThem) {
  EXPECT_EQ(Runtime::MakeNotFoundError(145).GetMessage(),
            u"The service MachineManagement::MachineManager was not found.");
  // The largest 32-bit number shows that the service is formatted as unsigned and not as -1.
  EXPECT_EQ(Runtime::MakeNotFoundError(4294967295u).GetMessage(),
            u"No service with the number 4294967295 was found.");
  // The type name is passed without its P, because FindService removes it and MakeBadCastError
  // uses the text as given.
  EXPECT_EQ(Runtime::MakeBadCastError(273, "N3Dml14ObjectRegistryE").GetMessage(),
            u"The service Dml::ObjectRegistry is not of the type N3Dml14ObjectRegistryE.");
}

TEST(ComponentRegistryTest, FoundServiceIsTheCastResultAndTheRegistryIsAskedOnce) {
  // An unrelated local type is enough: GetService only casts the void pointer back to the type it
  // is asked for, which must be the type the pointer came from.
  struct Machine {
    int marker = 145;
  } machine;
  OfferingComponent component(kMachineKey, &machine);
  ScriptedRegistry registry;
  registry.Offer(145, &component);

  Machine& found = Runtime::GetService<Machine>(&registry, 145, kMachineKey);

  EXPECT_EQ(&found, &machine);
  // The second query belongs to the failure path, so a successful lookup leaves a single entry.
  EXPECT_EQ(registry.Calls(), (std::vector<uint32_t>{145}));
}

}  // namespace
