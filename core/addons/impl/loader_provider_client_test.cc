#include "core/addons/impl/loader_provider_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/trace.h"
#include "core/plugins/vtable_slot_for_testing.h"

namespace {

constexpr char16_t kAssertionText[] = u"global instance is being set more than once";

// Counts the safe assertions of the client among the trace records.
class AssertionCounter : public Common::TraceLogic {
 public:
  AssertionCounter() { Common::RegisterTraceLogic(this); }
  ~AssertionCounter() override { Common::UnregisterTraceLogic(this); }

  void TextRecordWithContext(void*, int32_t level, uint16_t, uint16_t, const char16_t* text) override {
    if (level == 5 && text != nullptr && std::u16string_view(text).find(kAssertionText) != std::u16string_view::npos) {
      ++count;
      lastText = text;
    }
  }
  void ExtendedTextRecordWithContext(void*, int32_t, uint16_t, uint16_t, const char16_t*, uint64_t,
                                     uint32_t) override {}
  void ErrorRecordWithContext(void*, int32_t, const Common::Error&) override {}
  bool WantsAllLevels() const override { return true; }

  int count = 0;
  std::u16string lastText;
};

class Provider : public Core::AddonLoaderProvider {
 public:
  std::shared_ptr<Core::AddonsLoader> GetLoader() override { return nullptr; }
};

Provider gA;
Provider gB;

// Empties the slot (an assertion raised on the way is not counted).
void ResetSlot() { Core::SetAddonLoaderProvider(nullptr); }

TEST(LoaderProviderClientTest, SettingSequencesRaiseTheAssertionOnlyForAnotherProvider) {
  struct Case {
    const char* name;
    std::vector<Core::AddonLoaderProvider*> sets;
    int assertions;
    Core::AddonLoaderProvider* stored;
  };
  const Case cases[] = {
      {"once", {&gA}, 0, &gA},
      {"same provider twice", {&gA, &gA}, 0, &gA},
      {"A then B", {&gA, &gB}, 1, &gB},
      {"A then null", {&gA, nullptr}, 1, nullptr},
      {"A, null, A", {&gA, nullptr, &gA}, 1, &gA},
      {"null then A", {nullptr, &gA}, 0, &gA},
      {"A, B, A", {&gA, &gB, &gA}, 2, &gA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetSlot();
    AssertionCounter counter;

    for (Core::AddonLoaderProvider* provider : c.sets) Core::SetAddonLoaderProvider(provider);

    EXPECT_EQ(counter.count, c.assertions);
    Core::AddonLoaderProvider* expected = c.stored;
    if (expected == nullptr) {
      EXPECT_NE(&Core::GetAddonLoaderProvider(), &gA) << "empty slot answers the fallback";
      EXPECT_NE(&Core::GetAddonLoaderProvider(), &gB) << "empty slot answers the fallback";
    } else {
      EXPECT_EQ(&Core::GetAddonLoaderProvider(), expected);
    }
  }
  ResetSlot();
}

TEST(LoaderProviderClientTest, AssertionNamesTheClientAndItsLocation) {
  ResetSlot();
  Core::SetAddonLoaderProvider(&gA);
  AssertionCounter counter;

  Core::SetAddonLoaderProvider(&gB);

  ASSERT_EQ(counter.count, 1);
  EXPECT_NE(counter.lastText.find(
                u"!\"AddonLoaderProviderClient: global instance is being set more than once.\""),
            std::u16string::npos);
  EXPECT_NE(counter.lastText.find(u"core/addons/impl/loader_provider_client"), std::u16string::npos);
  EXPECT_NE(counter.lastText.find(u"79"), std::u16string::npos);
  ResetSlot();
}

TEST(LoaderProviderClientTest, FallbackLoaderFailsEveryLoad) {
  ResetSlot();
  Core::AddonLoaderProvider& fallback = Core::GetAddonLoaderProvider();

  std::shared_ptr<Core::AddonsLoader> loader = fallback.GetLoader();
  ASSERT_NE(loader, nullptr);
  const Common::Error error = loader->LoadModule("libanything.so");
  loader->UnloadModules();

  EXPECT_EQ(error.GetCode(), 0x00C10001u);
  EXPECT_EQ(error.GetMessage(), u"Null AddonLoader is being used.");
  ASSERT_NE(error.GetNode(), nullptr);
  EXPECT_STREQ(error.GetNode()->tag.file, "core/addons/impl/loader_provider_client");
  EXPECT_STREQ(error.GetNode()->tag.function, "LoadModule");
  EXPECT_EQ(error.GetNode()->tag.line, 35u);
  EXPECT_NE(fallback.GetLoader(), loader) << "each GetLoader makes a new loader";
}

TEST(LoaderProviderClientTest, LoaderOperationsSitBeforeTheDestructor) {
  ResetSlot();
  std::shared_ptr<Core::AddonsLoader> loader = Core::GetAddonLoaderProvider().GetLoader();
  const std::string name = "x.so";

  // LoadModule is the first entry, UnloadModules the second.
  EXPECT_EQ(Testing::CallErrorSlot<const std::string*>(loader.get(), 1, &name).GetCode(), 0x00C10001u);
  Testing::CallSlot<void>(loader.get(), 2);
}

}  // namespace
