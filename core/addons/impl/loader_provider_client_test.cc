/*
 * Checks the process-wide provider slot: which sequences of calls raise the assertion, what is
 * stored afterwards, and how the fallback answers. Assertions are observed as trace records, so a
 * recorder is created only once the slot is in its starting state; otherwise the assertion of a
 * reset could be counted too. The slot outlives each test, so tests empty it first, and those that
 * store a provider empty it again at the end.
 */
#include "core/addons/impl/loader_provider_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/trace_recorder_test_support.h"
#include "tests/support/vtable_slot_test_support.h"

namespace {

constexpr char16_t kAssertionText[] = u"global instance is being set more than once";

// The client's safe assertions among the records of `recorder`, and the text
// of the last one.
int CountAssertions(const Common::Testing::TraceRecorder& recorder,
                    std::u16string* lastText = nullptr) {
  int count = 0;
  for (const Common::Testing::TraceRecord& record : recorder.Records()) {
    // The assertion is expected as a text record of level 5; other records are skipped even if
    // they contain the same words.
    if (record.kind != Common::Testing::TraceRecord::kText || record.level != 5) continue;
    if (record.text.find(kAssertionText) == std::u16string::npos) continue;
    ++count;
    if (lastText != nullptr) *lastText = record.text;
  }
  return count;
}

class Provider : public Core::AddonLoaderProvider {
 public:
  std::shared_ptr<Core::AddonsLoader> GetLoader() override { return nullptr; }
};

// Two objects give two distinct addresses, and static storage keeps a pointer left in the slot
// valid between tests.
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
  // A call counts when the slot holds a non-null provider other than the new one. In "A, B, A" the
  // second and third calls both replace another provider, giving 2. In "A, null, A" only storing
  // null over A counts, because the last call finds the slot empty, giving 1.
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
    Common::Testing::TraceRecorder recorder(true);

    for (Core::AddonLoaderProvider* provider : c.sets) Core::SetAddonLoaderProvider(provider);

    EXPECT_EQ(CountAssertions(recorder), c.assertions);
    Core::AddonLoaderProvider* expected = c.stored;
    // An empty slot cannot be seen as null, since the getter returns a reference to the fallback.
    // The fallback object is private to the client, so the test can only show that neither
    // provider is returned.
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
  Common::Testing::TraceRecorder recorder(true);

  Core::SetAddonLoaderProvider(&gB);

  std::u16string text;
  ASSERT_EQ(CountAssertions(recorder, &text), 1);
  EXPECT_NE(
      text.find(u"!\"AddonLoaderProviderClient: global instance is being set more than once.\""),
      std::u16string::npos);
  EXPECT_NE(text.find(u"core/addons/impl/loader_provider_client"), std::u16string::npos);
  EXPECT_NE(text.find(u"line 79"), std::u16string::npos);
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
  // Stops the test on a null node, which the lines below dereference.
  ASSERT_NE(error.GetNode(), nullptr);
  EXPECT_STREQ(error.GetNode()->tag.file, "core/addons/impl/loader_provider_client");
  EXPECT_STREQ(error.GetNode()->tag.function, "LoadModule");
  EXPECT_EQ(error.GetNode()->tag.line, 35u);
  // `loader` is still held, so a new loader cannot reuse its address and compare equal by chance.
  EXPECT_NE(fallback.GetLoader(), loader) << "each GetLoader makes a new loader";
}

TEST(LoaderProviderClientTest, LoaderOperationsSitBeforeTheDestructor) {
  ResetSlot();
  std::shared_ptr<Core::AddonsLoader> loader = Core::GetAddonLoaderProvider().GetLoader();
  const std::string name = "x.so";

  // LoadModule is the first entry, UnloadModules the second.
  EXPECT_EQ(Testing::CallErrorSlot<const std::string*>(loader.get(), 1, &name).GetCode(),
            0x00C10001u);
  Testing::CallSlot<void>(loader.get(), 2);
}

}  // namespace
