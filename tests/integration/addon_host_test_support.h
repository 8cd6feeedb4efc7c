// Shared set-up of the integration tests: a reference host over the add-on
// in the build's lib folder (CSA_BUILD_LIB_DIR, else the folder the build
// compiled in), with the logging stand-in's echo off and its store emptied.
#ifndef TESTS_INTEGRATION_ADDON_HOST_TEST_SUPPORT_H_
#define TESTS_INTEGRATION_ADDON_HOST_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "host/logging/logging_control.h"
#include "host/reference_host/reference_host.h"
#include "host/text_bundle/text_bundle_control.h"

namespace Testing {

inline std::string LibraryFolder() {
  const char* fromEnvironment = std::getenv("CSA_BUILD_LIB_DIR");
  if (fromEnvironment != nullptr && *fromEnvironment != '\0') return fromEnvironment;
  return CSA_BUILD_LIB_DIR_DEFAULT;
}

// The English template of message `id`, read from the stand-in's built-in
// bundle by the bundle layout (the word at `id` holds the distance to the
// text).
inline std::u16string EnglishTemplate(uint32_t id) {
  const auto* bundle = static_cast<const unsigned char*>(TextBundleControl::GetBuiltInBundle("en"));
  if (bundle == nullptr) return u"<no English bundle>";
  uint32_t distance = 0;
  std::memcpy(&distance, bundle + id, sizeof distance);
  return reinterpret_cast<const char16_t*>(bundle + id + distance);
}

// Replaces every "{index}" in `text` with `argument`.
inline std::u16string Substitute(std::u16string text, int index, const std::u16string& argument) {
  const std::u16string placeholder = {u'{', static_cast<char16_t>(u'0' + index), u'}'};
  for (size_t at = text.find(placeholder); at != std::u16string::npos;
       at = text.find(placeholder, at + argument.size())) {
    text.replace(at, placeholder.size(), argument);
  }
  return text;
}

class AddonHostTest : public testing::Test {
 protected:
  void SetUp() override {
    ReferenceHost::Host::SetTraceEcho(false);
    ReferenceHost::Host::TakeTraceRecords();
    host_ = std::make_unique<ReferenceHost::Host>(LibraryFolder());
  }
  void TearDown() override {
    host_.reset();
    ReferenceHost::Host::TakeTraceRecords();
  }

  // Loads the add-ons and answers the first one's plugin.
  Core::PluginLifecycle& LoadPlugin() {
    host_->LoadAddons();
    if (host_->Addons().empty()) throw ReferenceHost::HostFailure("no add-on kept");
    return ReferenceHost::Host::CastToPluginLifecycle(*host_->Addons().front());
  }

  std::unique_ptr<ReferenceHost::Host> host_;
};

}  // namespace Testing

#endif  // TESTS_INTEGRATION_ADDON_HOST_TEST_SUPPORT_H_
