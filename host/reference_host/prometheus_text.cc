#include "host/reference_host/prometheus_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "host/reference_host/readable_text.h"

namespace ReferenceHost {

namespace {

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == ':';
}

std::string ErrnoText(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

std::string PrometheusMetricName(std::string_view name) {
  std::string metric = "counter_service_";
  metric.reserve(metric.size() + name.size());
  // Works byte by byte, so a character of two UTF-8 bytes becomes "__". The prefix starts with a
  // letter, so a name such as "9lives" still gives a valid metric name.
  for (const char c : name) metric.push_back(IsNameCharacter(c) ? c : '_');
  return metric;
}

std::string PrometheusLabelValue(std::string_view name) {
  std::string value;
  for (size_t i = 0; i < name.size();) {
    const char c = name[i];
    uint32_t codePoint = 0;
    const size_t length = Utf8SequenceLength(name, i, codePoint);
    if (length == 0) {
      value += "\xEF\xBF\xBD";
      // Skips one byte only, so a well-formed character right after a bad byte is still kept.
      ++i;
      continue;
    }
    if (c == '\\') {
      value += "\\\\";
    } else if (c == '"') {
      value += "\\\"";
    } else if (c == '\n') {
      value += "\\n";
    } else {
      value.append(name.substr(i, length));
    }
    i += length;
  }
  return value;
}

std::string FormatPrometheusText(const std::map<std::string, uint64_t>& counters) {
  // Metric name -> its samples, so that each metric's samples follow its
  // one TYPE line.
  std::map<std::string, std::vector<std::pair<const std::string*, uint64_t>>> metrics;
  // The pointers refer to the keys of `counters`, which outlives `metrics`.
  for (const auto& [name, value] : counters)
    metrics[PrometheusMetricName(name)].emplace_back(&name, value);
  std::string text;
  for (const auto& [metric, samples] : metrics) {
    text += "# TYPE " + metric + " gauge\n";
    for (const auto& [name, value] : samples) {
      text += metric + "{counter=\"" + PrometheusLabelValue(*name) + "\"} " +
              std::to_string(value) + "\n";
    }
  }
  return text;
}

std::string WriteFileAtomically(const std::string& path, std::string_view text) {
  // A new file of a name nobody can foresee, made by this call (O_EXCL):
  // whatever another user planted beside the target is never followed or
  // written. Beside the target, so that the rename stays in one file system.
  std::string temporary = path + ".tmp.XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return ErrnoText("cannot create a temporary file", path + ".tmp.XXXXXX");
  std::string failed;
  // mkostemp makes the file readable by its owner only; a metrics file is
  // read by a collector running as another user.
  if (::fchmod(fd, 0644) != 0) failed = ErrnoText("cannot set the mode of", temporary);
  for (size_t written = 0; written < text.size() && failed.empty();) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed = ErrnoText("cannot write", temporary);
    } else {
      written += static_cast<size_t>(n);
    }
  }
  if (failed.empty() && ::fsync(fd) != 0) failed = ErrnoText("cannot write", temporary);
  if (::close(fd) != 0 && failed.empty()) failed = ErrnoText("cannot write", temporary);
  if (failed.empty() && ::rename(temporary.c_str(), path.c_str()) != 0)
    failed = ErrnoText("cannot rename to", path);
  if (!failed.empty()) ::unlink(temporary.c_str());
  return failed;
}

}  // namespace ReferenceHost
