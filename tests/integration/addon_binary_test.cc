// The shape of libcounter_service_addon.so as the dynamic loader sees it,
// read with readelf and nm.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/integration/addon_host_test_support.h"

namespace {

// Callers put the result between single quotes in a shell command, so the folder may hold spaces
// but no single quote.
std::string AddonPath() { return Testing::LibraryFolder() + "/" + ReferenceHost::kAddonFileName; }

// Runs `command` and returns its standard output; fails the test when it
// cannot run or exits non-zero.
std::string RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    // ADD_FAILURE does not end the test, so the caller goes on with empty text.
    return output;
  }
  char buffer[4096];
  // The bytes are not null-terminated, so each append takes exactly the count that fread gave; a
  // count of 0 ends the loop.
  size_t count = 0;
  while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
  // pclose waits for the command, and its status is 0 only after a normal exit with code 0. It
  // comes after the reading because closing early could break the pipe under a tool still writing.
  const int status = pclose(pipe);
  EXPECT_EQ(status, 0) << command;
  return output;
}

// A final newline adds no empty line: "a\nb\n" gives "a" and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Names from `nm -D` lines of the given kinds ("T", "U", ...).
std::set<std::string> SymbolsOfKind(const std::string& nmOutput, const std::string& kinds) {
  std::set<std::string> names;
  for (const std::string& line : Lines(nmOutput)) {
    std::istringstream fields(line);
    std::vector<std::string> parts;
    for (std::string part; fields >> part;) parts.push_back(part);
    // Fields are counted from the end because undefined symbols have no address: "U name" has two
    // fields, "0000 T LoadAddons" three, and both end in kind and name.
    if (parts.size() < 2) continue;
    const std::string& kind = parts[parts.size() - 2];
    const std::string& name = parts.back();
    if (kinds.find(kind) != std::string::npos) names.insert(name);
  }
  return names;
}

TEST(AddonBinaryTest, DefinesLoadAddonsAndNothingElse) {
  const std::string defined = RunCommand("nm -D --defined-only '" + AddonPath() + "'");

  const std::set<std::string> names = SymbolsOfKind(defined, "TtWwVvDdBbRriuU");
  // Comparing whole sets makes a missing LoadAddons fail as well as an extra export.
  EXPECT_EQ(names, (std::set<std::string>{"LoadAddons"}));
}

// No code calls into the operation definitions: they are in the add-on only
// because their library is linked whole, and then their declarations
// register while the add-on loads.
TEST(AddonBinaryTest, CarriesTheOperationDefinitionsAndTheirRegistration) {
  // Without -D, nm reads the full symbol table, which also holds symbols the library does not
  // export, so the library must not be stripped. -C gives the readable C++ names searched for
  // below.
  const std::string symbols = RunCommand("nm -C --defined-only '" + AddonPath() + "'");

  EXPECT_NE(symbols.find("Dml::Operation::RegisterDeclaration("), std::string::npos);
  for (const char* name :
       {"Definition", "CreateObject", "UpdateObject", "DeleteObject", "UpdateByPattern",
        "DeleteByPattern", "StoreOrUpdate", "StoreOrConsolidate", "CreateIfNotExist",
        "ConsolidateIfExists", "BatchOperation"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(symbols.find(std::string("Dml::Operation::").append(name).append("::Declare(")),
              std::string::npos);
  }
}

TEST(AddonBinaryTest, ImportsTheTypeIdentityOfError) {
  const std::string undefined = RunCommand("nm -D --undefined-only '" + AddonPath() + "'");
  // Weak undefined references ("w") count as imports too.
  const std::set<std::string> names = SymbolsOfKind(undefined, "Uw");

  // Host and add-on must resolve to one type identity for a Common::Error thrown on one side to be
  // caught by type on the other. A private copy in the add-on would not be listed as undefined.
  EXPECT_EQ(names.count("_ZTIN6Common5ErrorE"), 1u) << "type information of Common::Error";
  EXPECT_EQ(names.count("_ZTVN6Common5ErrorE"), 1u) << "vtable of Common::Error";
}

TEST(AddonBinaryTest, RunpathIsOriginAndTheHostLibrariesAreNeeded) {
  // -W keeps each entry on one line, which the parsing below relies on.
  const std::string dynamic = RunCommand("readelf -dW '" + AddonPath() + "'");
  std::vector<std::string> runpaths;
  std::set<std::string> needed;
  bool hasRpath = false;
  for (const std::string& line : Lines(dynamic)) {
    // The value stands in brackets, as in "(NEEDED) Shared library: [libpor.so]", which yields
    // "libpor.so". Lines without a bracket pair are headings or other entries.
    const size_t open = line.find('[');
    const size_t close = line.rfind(']');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    const std::string value = line.substr(open + 1, close - open - 1);
    // The parentheses belong to the search text and keep the tags apart.
    if (line.find("(RUNPATH)") != std::string::npos) runpaths.push_back(value);
    if (line.find("(RPATH)") != std::string::npos) hasRpath = true;
    if (line.find("(NEEDED)") != std::string::npos) needed.insert(value);
  }

  // A vector, unlike a set, would also show a repeated entry. The loader replaces $ORIGIN with the
  // folder that holds the add-on.
  EXPECT_EQ(runpaths, (std::vector<std::string>{"$ORIGIN"}));
  EXPECT_FALSE(hasRpath) << "the search path must be RUNPATH, not RPATH";
  for (const char* soname : {"liblogging.so", "libasync_service.so", "libpor.so", "libresource.so",
                             "libzel_text_bundle.so"}) {
    SCOPED_TRACE(soname);
    EXPECT_EQ(needed.count(soname), 1u);
  }
}

}  // namespace
