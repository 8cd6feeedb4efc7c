// The add-on's slot for the host's addon loader provider, as a host sees it
// through SetEnvironment: setting one provider any number of times is quiet,
// setting another raises the safe assertion once per change, which in the
// default mode is written to standard error and traced at level 5.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/addons/addon_loader.h"
#include "tests/integration/addon_host_test_support.h"

namespace {

using ReferenceHost::Host;
using Testing::AddonHostTest;

constexpr char kAssertionLine[] =
    "Assertion failed: !\"AddonLoaderProviderClient: global instance is being set more than "
    "once.\", "
    "file core/addons/impl/loader_provider_client, line 79";

class Provider final : public Core::AddonLoaderProvider {
 public:
  std::shared_ptr<Core::AddonsLoader> GetLoader() override { return nullptr; }
};

// Occurrences of `needle` in `text`.
size_t Count(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

size_t CountAssertionRecords(const std::vector<LoggingControl::Record>& records) {
  const std::u16string text(std::begin(kAssertionLine), std::end(kAssertionLine) - 1);
  size_t count = 0;
  for (const LoggingControl::Record& record : records) {
    if (record.kind != LoggingControl::RecordKind::kText) continue;
    if (record.text != text) continue;
    EXPECT_EQ(record.level, 5);
    EXPECT_EQ(record.module, 0);
    EXPECT_EQ(record.case_, 27);
    ++count;
  }
  return count;
}

TEST_F(AddonHostTest, SettingTheLoaderProviderAssertsOnlyWhenAnotherOneReplacesIt) {
  Provider a;
  Provider b;
  struct Case {
    const char* name;
    std::vector<Core::AddonLoaderProvider*> sets;
    size_t assertions;
  };
  const Case cases[] = {
      {"none", {nullptr, nullptr}, 0},
      {"the same provider twice", {&a, &a}, 0},
      {"null, then a provider", {nullptr, &a}, 0},
      {"A then B", {&a, &b}, 1},
      {"A then null, then A again", {&a, nullptr, &a}, 1},
      {"A, B, A", {&a, &b, &a}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh load for each row: the slot is process-wide state of the
    // add-on, emptied when the library is unloaded.
    host_ = std::make_unique<Host>(Testing::LibraryFolder());
    host_->LoadAddons();
    ASSERT_EQ(host_->Addons().size(), 1u);
    Core::Addon& addon = *host_->Addons().front();
    Host::TakeTraceRecords();

    testing::internal::CaptureStderr();
    for (Core::AddonLoaderProvider* provider : c.sets) host_->SetEnvironment(addon, 2, provider);
    const std::string written = testing::internal::GetCapturedStderr();

    EXPECT_EQ(CountAssertionRecords(Host::TakeTraceRecords()), c.assertions);
    EXPECT_EQ(Count(written, kAssertionLine), c.assertions) << written;
  }
}

}  // namespace
