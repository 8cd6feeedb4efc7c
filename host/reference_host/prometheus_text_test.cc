/*
 * Checks the Prometheus output in three ways: single names against a table, whole texts by parsing
 * them back, and files by what is left on disk. CheckedSamples reads a formatted text line by line
 * and returns its samples by label, so the formatting test compares maps instead of exact text.
 * The file test works in a folder of its own, named with the process id, and lists it near the end
 * to find leftovers.
 */
#include "host/reference_host/prometheus_text.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ReferenceHost::FormatPrometheusText;

// A file that cannot be opened reads as an empty text, so callers compare with text that is not
// empty.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The names in `folder`, sorted, without "." and "..".
std::vector<std::string> FolderEntries(const std::string& folder) {
  // readdir gives names in no fixed order; the set sorts them so that the result can be compared
  // directly.
  std::set<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    ::closedir(dir);
  }
  return {names.begin(), names.end()};
}

TEST(PrometheusTextTest, NamesAreSanitisedAndLabelValuesEscaped) {
  struct Case {
    const char* name;
    std::string counter;
    std::string metric;
    std::string label;
  };
  // The metric name is mapped byte by byte, so the two bytes \xC3\xA4 become two underscores,
  // while the label keeps the character whole. A leading digit can stay because the prefix comes
  // before it.
  const Case cases[] = {
      {"plain", "requests", "counter_service_requests", "requests"},
      {"dots and dashes", "bytes.sent-total", "counter_service_bytes_sent_total",
       "bytes.sent-total"},
      {"colon kept", "a:b", "counter_service_a:b", "a:b"},
      {"leading digit", "9lives", "counter_service_9lives", "9lives"},
      {"quote, backslash, line feed", "a\"b\\c\nd", "counter_service_a_b_c_d", "a\\\"b\\\\c\\nd"},
      {"tab stays in the label", "a\tb", "counter_service_a_b", "a\tb"},
      {"UTF-8", "Z\xC3\xA4hler", "counter_service_Z__hler", "Z\xC3\xA4hler"},
      {"not UTF-8", "a\xFF", "counter_service_a_", "a\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReferenceHost::PrometheusMetricName(c.counter), c.metric);
    EXPECT_EQ(ReferenceHost::PrometheusLabelValue(c.counter), c.label);
  }
}

// Checks `text` against the exposition format's rules and returns the
// samples by label value.
std::map<std::string, std::string> CheckedSamples(const std::string& text) {
  const std::regex type("# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) gauge");
  // Between the quotes stands either a character other than quote, backslash and line feed, or a
  // backslash followed by one of \, " and n. An unescaped quote or a stray backslash therefore
  // fails the match.
  const std::regex sample(
      "([a-zA-Z_:][a-zA-Z0-9_:]*)\\{counter=\"((?:[^\"\\\\\n]|\\\\[\\\\\"n])*)\"\\} ([0-9]+)");
  std::map<std::string, std::string> samples;
  std::set<std::string> typed;
  // Empty until the first TYPE line, so a sample that comes before one fails the comparison below.
  std::string current;
  std::istringstream lines(text);
  // getline also returns a last line that has no line feed, so the loop would not notice a missing
  // one.
  EXPECT_TRUE(text.empty() || text.back() == '\n') << "the last line ends";
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, type)) {
      EXPECT_TRUE(typed.insert(match[1]).second) << "one TYPE line per metric: " << line;
      current = match[1];
    } else if (std::regex_match(line, match, sample)) {
      EXPECT_EQ(match[1], current) << "a sample follows its metric's TYPE line: " << line;
      // Label and value stay as text: the label is still escaped, and the largest uint64_t is
      // compared digit for digit.
      EXPECT_TRUE(samples.emplace(match[2], match[3]).second) << "one sample per counter: " << line;
    } else {
      ADD_FAILURE() << "not a line of the format: " << line;
    }
  }
  return samples;
}

TEST(PrometheusTextTest, EachCounterIsOneSampleUnderItsMetricsOneTypeLine) {
  // The first three names all map to counter_service_a_b, so they must share one TYPE line. The
  // last name holds a line feed that, left unescaped, would start a second line looking like a
  // TYPE line.
  const std::map<std::string, uint64_t> counters{{"a.b", 1},
                                                 {"a_b", 2},
                                                 {"a-b", 3},
                                                 {"requests", 18446744073709551615ull},
                                                 {"x\n# TYPE forged gauge", 4}};
  const std::string text = FormatPrometheusText(counters);
  const std::map<std::string, std::string> samples = CheckedSamples(text);
  EXPECT_EQ(samples, (std::map<std::string, std::string>{{"a.b", "1"},
                                                         {"a_b", "2"},
                                                         {"a-b", "3"},
                                                         {"requests", "18446744073709551615"},
                                                         {"x\\n# TYPE forged gauge", "4"}}));
  EXPECT_EQ(FormatPrometheusText({}), "");
}

TEST(PrometheusTextTest, TheFileIsReplacedWholeOrLeftAlone) {
  const std::string folder =
      ::testing::TempDir() + "prometheus_text_test." + std::to_string(::getpid());
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string path = folder + "/counters.prom";
  // A link planted where a temporary name could be foreseen is not
  // followed: its target keeps its bytes.
  const std::string victim = folder + "/victim";
  {
    std::ofstream file(victim, std::ios::binary);
    file << "victim\n";
  }
  ASSERT_EQ(::symlink(victim.c_str(), (path + ".tmp." + std::to_string(::getpid())).c_str()), 0);
  EXPECT_EQ(ReferenceHost::WriteFileAtomically(path, "old\n"), "");
  // The first write creates the file; this one has to replace an existing one.
  EXPECT_EQ(ReferenceHost::WriteFileAtomically(path, "new\n"), "");
  EXPECT_EQ(ReadFile(path), "new\n");
  EXPECT_EQ(ReadFile(victim), "victim\n");
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  // The mask drops the file type bits. The mode is exact whatever the umask, since fchmod does not
  // apply it.
  EXPECT_EQ(status.st_mode & 0777, 0644u);
  // Removes the link itself, not its target, so the victim needs its own call.
  std::remove((path + ".tmp." + std::to_string(::getpid())).c_str());
  std::remove(victim.c_str());

  // A target that cannot be replaced (a folder) leaves it and no temporary
  // file behind.
  const std::string blocked = folder + "/blocked";
  ASSERT_EQ(::mkdir(blocked.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((blocked + "/inside").c_str(), 0755), 0);
  // The temporary file can be made and written here, but rename cannot put a file over a folder,
  // so the failure comes at the last step and the temporary file has to be removed.
  EXPECT_NE(ReferenceHost::WriteFileAtomically(blocked, "x\n"), "");
  // Here the failure comes at the first step: there is no folder to make the temporary file in.
  EXPECT_NE(ReferenceHost::WriteFileAtomically(folder + "/missing/counters.prom", "x\n"), "");
  EXPECT_EQ(ReadFile(path), "new\n");
  EXPECT_EQ(FolderEntries(folder), (std::vector<std::string>{"blocked", "counters.prom"}))
      << "no temporary file is left";
  std::remove(path.c_str());
  ::rmdir((blocked + "/inside").c_str());
  ::rmdir(blocked.c_str());
  ::rmdir(folder.c_str());
}

}  // namespace
