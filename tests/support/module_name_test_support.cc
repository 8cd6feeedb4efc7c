// The module name of test programs, benchmarks and fuzzers: they link the
// add-on's libraries without the add-on itself, which defines the name in
// statistics/counter_service/addon_identity.cc. Tests compare against
// Common::kModuleName, never against this text.
namespace Common {

extern const char kModuleName[];
extern const char kModuleName[] = "counter_service_addon_test";

}  // namespace Common
