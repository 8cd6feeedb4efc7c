// The counters in the Prometheus text exposition format, as a textfile
// collector reads them.
//
//   std::string text = ReferenceHost::FormatPrometheusText(counters);
//   std::string failed = ReferenceHost::WriteFileAtomically("/var/lib/node/counters.prom", text);
//
// Each counter is one sample of a gauge (counters can be set and
// decremented, so they are not Prometheus counters):
//
//   # TYPE counter_service_bytes_sent gauge
//   counter_service_bytes_sent{counter="bytes.sent"} 1234
//
// The metric name is "counter_service_" and the counter name with every
// character outside [a-zA-Z0-9_:] replaced by "_"; the original name is the
// value of the label "counter", with backslash, double quote and line feed
// escaped as "\\", "\"" and "\n" and bytes that are not well-formed UTF-8
// replaced by U+FFFD, since the format is UTF-8. Counters whose names map to
// the same metric name are samples of one metric, listed together under one
// TYPE line, told apart by the label.
//
// WriteFileAtomically writes to a new temporary file beside `path`, made
// with mkostemp (a name nobody can foresee, created by the call, so nothing
// planted there is followed), mode 0644, and renames it over `path`, so a
// reader sees the old file or the new one, never a part. It returns an empty text, or what failed
// (the old file is then left as it was and the temporary file removed).
#ifndef HOST_REFERENCE_HOST_PROMETHEUS_TEXT_H_
#define HOST_REFERENCE_HOST_PROMETHEUS_TEXT_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace ReferenceHost {

// The metric name of counter `name`.
std::string PrometheusMetricName(std::string_view name);
// `name` as the text between the quotes of a label value.
std::string PrometheusLabelValue(std::string_view name);

std::string FormatPrometheusText(const std::map<std::string, uint64_t>& counters);

std::string WriteFileAtomically(const std::string& path, std::string_view text);

}  // namespace ReferenceHost

#endif  // HOST_REFERENCE_HOST_PROMETHEUS_TEXT_H_
