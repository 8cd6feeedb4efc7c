// The text-bundle entry point of libzel_text_bundle.so and its control.
#include "host/text_bundle/text_bundle_control.h"

#include <cstring>
#include <mutex>

#include "common/runtime/host_libraries.h"
#include "host/text_bundle/bundles.h"

namespace TextBundleControl {
namespace {

constexpr char kDefaultLanguage[] = "en";

// A mutex rather than an atomic pointer: the default answer is found in the
// generated table on first use, and the lock is cheap next to what callers
// do with a bundle.
std::mutex g_mutex;
bool g_chosen = false;            // Guarded by g_mutex.
const void* g_current = nullptr;  // Guarded by g_mutex.

}  // namespace

const void* GetBuiltInBundle(const char* language) {
  if (language == nullptr) return nullptr;
  for (int i = 0; i < ZelTextBundle::kBuiltInBundleCount; ++i) {
    if (std::strcmp(ZelTextBundle::kBuiltInBundles[i].language, language) == 0) {
      return ZelTextBundle::kBuiltInBundles[i].data;
    }
  }
  return nullptr;
}

bool SelectLanguage(const char* language) {
  const void* bundle = GetBuiltInBundle(language);
  if (bundle == nullptr) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_current = bundle;
  g_chosen = true;
  return true;
}

void OfferBlock(const void* block) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_current = block;
  g_chosen = true;
}

namespace {

const void* CurrentBundle() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_chosen) {
    g_current = GetBuiltInBundle(kDefaultLanguage);
    g_chosen = true;
  }
  return g_current;
}

}  // namespace
}  // namespace TextBundleControl

extern "C" const void* zel_text_bundle_get_text(void) { return TextBundleControl::CurrentBundle(); }
