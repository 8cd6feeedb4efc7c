/*
 * Runs the bundle lookup against host functions defined here, so that a test chooses the block on
 * offer and counts how often it is asked for. A test sets offeredBlock, then triggers loading
 * either by a first lookup, which subscribes, or by calling OnLanguageChanged itself, and checks
 * the text or null that comes back. The bundle pointer and the subscription are process-wide
 * state, as are the variables of the host functions, so the fixture resets both around the tests.
 * Blocks are passed by address and must outlive their time as the loaded bundle.
 */
#include "common/text_bundle.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/message_ids.h"
#include "common/runtime/host_libraries.h"
#include "common/text_bundle_test_support.h"

// The host functions, provided here so that the test decides which block is
// offered and sees every subscription. Each of them disturbs errno, as host
// code calling into the system may.
namespace {

const void* offeredBlock = nullptr;
// True is a host that runs the handler inside the subscription call; false is one that stays
// silent, which leaves the lookup to ask for the bundle itself.
bool callHandlerOnSubscribe = true;
int subscribeCalls = 0;
int getTextCalls = 0;
void (*subscribedHandler)() = nullptr;
// Set only in the child process of the unload test, so SetUp need not clear it and the parent
// exits normally.
bool exitOnUnsubscribe = false;

// Both codes differ from 0, the child's status if no unsubscription happens, so the three outcomes
// can be told apart.
constexpr int kUnsubscribedExitCode = 42;
constexpr int kWrongHandlerExitCode = 43;

}  // namespace

extern "C" const void* zel_text_bundle_get_text(void) {
  ++getTextCalls;
  errno = EIO;
  return offeredBlock;
}

namespace ResourceApi {

void SubscribeLanguageEvents(void (*handler)()) {
  ++subscribeCalls;
  subscribedHandler = handler;
  errno = ENOENT;
  if (callHandlerOnSubscribe) handler();
}

void UnsubscribeLanguageEvents(void (*handler)()) {
  if (!exitOnUnsubscribe) return;
  // This runs inside std::exit, from a static destructor. _exit ends the process at once with the
  // chosen status, where a second call of exit would be undefined.
  _exit(handler == &Common::OnLanguageChanged ? kUnsubscribedExitCode : kWrongHandlerExitCode);
}

}  // namespace ResourceApi

namespace {

using Common::Testing::TextBundleBuilder;

// Identifiers are byte offsets of fields: multiples of 4, and at least 8 to lie behind the size
// and the stamp. Identifier 16 is therefore word 16 / 4 = 4 of the block.
constexpr uint32_t kFirstId = 8;
constexpr uint32_t kSecondId = 16;

class TextBundleTest : public testing::Test {
 protected:
  // Without the reset, a subscription made by an earlier test would still count, and the next
  // first lookup would leave subscribeCalls at 0.
  void SetUp() override {
    Common::Detail::ResetTextBundleForTesting();
    offeredBlock = nullptr;
    callHandlerOnSubscribe = true;
    subscribeCalls = 0;
    getTextCalls = 0;
    subscribedHandler = nullptr;
  }
  // Runs before the fixture's vectors are destroyed, so the library drops its pointer while the
  // block still exists. It also marks the subscription as not made, so nothing is unsubscribed for
  // this test at exit.
  void TearDown() override { Common::Detail::ResetTextBundleForTesting(); }

  // Offers `block` and announces a language change.
  static void Offer(const std::vector<uint32_t>& block) {
    // Only the address is kept: the vector must stay alive and must not reallocate while its block
    // is loaded.
    offeredBlock = block.data();
    // Called directly, this loads the bundle without subscribing, and lookups that find a bundle
    // do not subscribe either.
    Common::OnLanguageChanged();
  }

  const std::vector<uint32_t> english_ =
      TextBundleBuilder().Add(kFirstId, u"First").Add(kSecondId, u"Second {0}").Build();
  const std::vector<uint32_t> german_ =
      TextBundleBuilder().Add(kFirstId, u"Erste").Add(kSecondId, u"Zweite {0}").Build();
};

TEST_F(TextBundleTest, FirstLookupSubscribesOnceAndLoadsTheOfferedBundle) {
  offeredBlock = english_.data();

  const char16_t* first = Common::GetLocalizedText(kFirstId);
  const char16_t* second = Common::GetLocalizedText(kSecondId);

  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(std::u16string(first), u"First");
  EXPECT_EQ(std::u16string(second), u"Second {0}");
  EXPECT_EQ(subscribeCalls, 1) << "a loaded bundle must stop further subscriptions";
  EXPECT_EQ(subscribedHandler, &Common::OnLanguageChanged);
}

TEST_F(TextBundleTest, LookupAnswersTheFieldAddressPlusItsDistance) {
  Offer(english_);
  const auto* base = reinterpret_cast<const unsigned char*>(english_.data());

  const char16_t* text = Common::GetLocalizedText(kSecondId);

  EXPECT_EQ(reinterpret_cast<const unsigned char*>(text),
            base + kSecondId + english_[kSecondId / 4]);
}

TEST_F(TextBundleTest, LookupKeepsTheCallersErrno) {
  offeredBlock = english_.data();
  // The host functions set ENOENT and then EIO during this lookup, so 1234 survives only if the
  // lookup restores it.
  errno = 1234;

  Common::GetLocalizedText(kFirstId);

  EXPECT_EQ(errno, 1234);
}

TEST_F(TextBundleTest, LookupsBeforeAnyLanguageEventSubscribeOnceAndAskForTheBundleThemselves) {
  // A host that announces nothing during the subscription and keeps every
  // subscription it is given.
  callHandlerOnSubscribe = false;

  for (int i = 0; i < 1000; ++i) EXPECT_EQ(Common::GetLocalizedText(kFirstId), nullptr);
  EXPECT_EQ(subscribeCalls, 1)
      << "every subscription but one would outlive the unsubscription at unload";
  EXPECT_EQ(getTextCalls, 1000) << "a lookup without a bundle asks for one";

  offeredBlock = english_.data();
  const char16_t* text = Common::GetLocalizedText(kFirstId);
  ASSERT_NE(text, nullptr) << "the bundle the host has now is taken by the lookup itself";
  EXPECT_EQ(std::u16string(text), u"First");
  Common::GetLocalizedText(kFirstId);
  EXPECT_EQ(getTextCalls, 1001) << "a taken bundle is not asked for again";
  EXPECT_EQ(subscribeCalls, 1);
}

TEST_F(TextBundleTest, TextsOfTheBundleAreInsideItAndOthersAreNot) {
  Offer(english_);
  const auto* base = reinterpret_cast<const unsigned char*>(english_.data());
  const size_t size = english_.size() * 4;
  // Same characters as a text of the bundle, but another address: the test is on position, not
  // content.
  const char16_t outside[] = u"First";

  EXPECT_TRUE(Common::IsInLoadedBundle(Common::GetLocalizedText(kFirstId)));
  EXPECT_TRUE(Common::IsInLoadedBundle(base));
  // The range is half-open: the last byte belongs to it, base + size does not.
  EXPECT_TRUE(Common::IsInLoadedBundle(base + size - 1));
  EXPECT_FALSE(Common::IsInLoadedBundle(base + size));
  EXPECT_FALSE(Common::IsInLoadedBundle(outside));
  EXPECT_FALSE(Common::IsInLoadedBundle(nullptr));
}

TEST_F(TextBundleTest, NothingIsInsideWhenNoBundleIsLoaded) {
  EXPECT_FALSE(Common::IsInLoadedBundle(english_.data()));
}

TEST_F(TextBundleTest, LanguageChangeReloadsTheBundle) {
  offeredBlock = english_.data();
  const char16_t* before = Common::GetLocalizedText(kFirstId);
  ASSERT_NE(before, nullptr);

  offeredBlock = german_.data();
  // Goes through the pointer recorded at the subscription, the way a host would announce the
  // change.
  subscribedHandler();
  const char16_t* after = Common::GetLocalizedText(kFirstId);

  ASSERT_NE(after, nullptr);
  EXPECT_EQ(std::u16string(after), u"Erste");
  // The old text is still readable, as english_ is alive; only the range checked has moved to the
  // German block.
  EXPECT_FALSE(Common::IsInLoadedBundle(before))
      << "the old bundle is still taken for the loaded one";
  EXPECT_EQ(subscribeCalls, 1);
}

TEST_F(TextBundleTest, UnusableBundlesAreRefusedAndTheOldBundleIsForgotten) {
  std::vector<uint32_t> otherStamp =
      TextBundleBuilder(Catalogue::kStamp + 1).Add(kFirstId, u"x").Build();
  std::vector<uint32_t> tooSmall = english_;
  // Word 0 is the size, and 6 is below the 8 header bytes. The stamp stays right, so only the size
  // can cause the refusal.
  tooSmall[0] = 6;
  struct Case {
    const char* name;
    const void* block;
  } cases[] = {
      {"no bundle", nullptr},
      {"another stamp", otherStamp.data()},
      {"size below the header", tooSmall.data()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a loaded bundle; otherwise the null below would not show that the old
    // one was forgotten.
    Offer(english_);
    ASSERT_NE(Common::GetLocalizedText(kFirstId), nullptr);

    offeredBlock = c.block;
    Common::OnLanguageChanged();

    EXPECT_EQ(Common::GetLocalizedText(kFirstId), nullptr);
    EXPECT_FALSE(Common::IsInLoadedBundle(english_.data()));
    EXPECT_FALSE(Common::IsInLoadedBundle(c.block));
  }
}

TEST_F(TextBundleTest, ARefusedBundleIsAskedForAgainWithoutSubscribingAgain) {
  offeredBlock = nullptr;

  Common::GetLocalizedText(kFirstId);
  Common::GetLocalizedText(kFirstId);

  EXPECT_EQ(subscribeCalls, 1);
  // The first lookup asks twice, once through the handler and once itself because the bundle is
  // still null. The second asks once: 2 + 1 = 3.
  EXPECT_EQ(getTextCalls, 3)
      << "the announcement during the subscription, then one per later lookup";
}

TEST_F(TextBundleTest, ABundleOfOddSizeWithoutAFinalZeroIsTakenAndItsTextsAreBounded) {
  // 31 bytes, exactly, on the heap. Field 8 leads to "ab" at 20, terminated
  // at 24; field 12 to a text at 26 whose units run to the end unterminated;
  // field 16 to a text at 28 whose zero unit would need byte 31.
  constexpr uint32_t kSize = 31;
  auto* block = static_cast<unsigned char*>(std::malloc(kSize));
  std::memset(block, 'x', kSize);
  const uint32_t words[] = {kSize, Catalogue::kStamp, 20 - 8, 26 - 12, 28 - 16};
  std::memcpy(block, words, sizeof(words));
  const char16_t text[] = u"ab";
  std::memcpy(block + 20, text, sizeof(text));
  // Makes byte 30 the first half of a zero unit. The scan must stop there, since 30 + 2 > 31, and
  // not read byte 31.
  block[30] = 0;
  offeredBlock = block;
  Common::OnLanguageChanged();

  ASSERT_TRUE(Common::IsInLoadedBundle(block))
      << "an odd size and a last unit that is not zero are allowed";
  ASSERT_NE(Common::GetLocalizedText(8), nullptr);
  EXPECT_EQ(std::u16string(Common::GetLocalizedText(8)), u"ab");
  EXPECT_EQ(Common::GetLocalizedText(12), nullptr) << "no zero unit inside the bundle";
  EXPECT_EQ(Common::GetLocalizedText(16), nullptr) << "the zero unit would straddle the end";

  // The library holds the pointer, not a copy, and reads the block at each lookup, so it must
  // forget the block before the memory is freed.
  Common::Detail::ResetTextBundleForTesting();
  std::free(block);
}

TEST_F(TextBundleTest, IdentifiersThatNameNoTextInsideTheBundleAnswerNull) {
  // A block of exactly its size on the heap, so that AddressSanitizer sees
  // any read past it. Fields: 8 -> valid text at 24, 12 -> past the end,
  // 16 -> odd offset, 20 -> into the last byte only.
  constexpr uint32_t kSize = 32;
  auto* block = static_cast<unsigned char*>(std::malloc(kSize));
  std::memset(block, 0, kSize);
  // Field 12 gives 12 + 0xFFFFFFF0 = 0xFFFFFFFC, far past 32; taken as signed, the distance would
  // be -16 and lead in front of the block. Offsets 25 and 31 are both below 32 and are refused for
  // their odd addresses.
  const uint32_t words[] = {kSize, Catalogue::kStamp, 24 - 8, 0xFFFFFFF0u, 25 - 16, 31 - 20};
  std::memcpy(block, words, sizeof(words));
  const char16_t text[] = u"ab";
  std::memcpy(block + 24, text, sizeof(text));
  offeredBlock = block;
  Common::OnLanguageChanged();
  // Identifier 0xFFFFFFFC plus 4 would wrap to 0 in 32 bits; the lookup adds in 64 bits and gets
  // 0x100000000, which is past the end. Identifier 24 is a well-placed field, but the "ab" stored
  // there reads as the distance 0x00620061.
  struct Case {
    uint32_t id;
    const char* why;
  } cases[] = {
      {0, "the size field"},         {4, "the stamp field"},     {10, "not a multiple of 4"},
      {12, "distance past the end"}, {16, "odd text address"},   {20, "text in the last byte"},
      {24, "a field holding text"},  {32, "field past the end"}, {0xFFFFFFFCu, "far past the end"},
  };

  ASSERT_NE(Common::GetLocalizedText(8), nullptr);
  EXPECT_EQ(std::u16string(Common::GetLocalizedText(8)), u"ab");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(Common::GetLocalizedText(c.id), nullptr);
  }

  Common::Detail::ResetTextBundleForTesting();
  std::free(block);
}

TEST_F(TextBundleTest, ATextAtAnOddOffsetIsTakenOnlyWhenItsZeroUnitLiesInside) {
  // A bundle at an odd address, of exactly its size plus the byte before it,
  // so that AddressSanitizer sees any read past it. Field 8 leads to offset
  // 29: an even address, but its units straddle the bundle's final zero
  // unit, so the text would only end one byte past the bundle. Field 12
  // leads to offset 25, whose "a" and zero unit lie inside.
  constexpr uint32_t kSize = 32;
  auto* allocation = static_cast<unsigned char*>(std::malloc(kSize + 1));
  // The block starts one byte further on, so an even allocation makes it odd. Odd offsets then
  // give even addresses, and alignment is judged by address.
  ASSERT_EQ(reinterpret_cast<uintptr_t>(allocation) % 2, 0u);
  unsigned char* block = allocation + 1;
  std::memset(block, 0, kSize);
  const uint32_t words[] = {kSize, Catalogue::kStamp, 29 - 8, 25 - 12};
  std::memcpy(block, words, sizeof(words));
  // The units at 29 are 'a' in bytes 29 and 30, then one that would need bytes 31 and 32. As 31 +
  // 2 > 32, the scan ends without a terminator.
  block[29] = 'a';
  block[25] = 'a';
  offeredBlock = block;
  Common::OnLanguageChanged();
  ASSERT_TRUE(Common::IsInLoadedBundle(block)) << "the bundle itself is usable";

  EXPECT_EQ(Common::GetLocalizedText(8), nullptr);
  ASSERT_NE(Common::GetLocalizedText(12), nullptr);
  EXPECT_EQ(std::u16string(Common::GetLocalizedText(12)), u"a");

  Common::Detail::ResetTextBundleForTesting();
  std::free(allocation);
}

TEST_F(TextBundleTest, UnloadUnsubscribesTheLanguageHandler) {
  offeredBlock = english_.data();

  // The lookup in the child makes the subscription; std::exit then runs the static destructors,
  // where the unsubscription replaces status 0 with 42.
  EXPECT_EXIT(
      {
        exitOnUnsubscribe = true;
        Common::GetLocalizedText(kFirstId);
        std::exit(0);
      },
      testing::ExitedWithCode(kUnsubscribedExitCode), "");
}

TEST_F(TextBundleTest, LookupsRaceSafelyWithLanguageChanges) {
  // With a bundle loaded before the readers start, and only usable ones offered later, no reader
  // calls the host functions. Their plain variables are thus touched by this thread alone.
  Offer(english_);
  std::atomic<bool> stop{false};
  std::atomic<int> badTexts{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        // A lookup that finds a bundle loads the pointer once and stays with that block, so a
        // change midway still yields one whole text. Both blocks belong to the fixture and outlive
        // the readers.
        const char16_t* text = Common::GetLocalizedText(kFirstId);
        if (text == nullptr) continue;
        const std::u16string value(text);
        if (value != u"First" && value != u"Erste") badTexts.fetch_add(1);
      }
    });
  }

  for (int round = 0; round < 2000; ++round) {
    offeredBlock = (round % 2 == 0) ? german_.data() : english_.data();
    Common::OnLanguageChanged();
  }
  stop.store(true);
  // Joined before the count is read and before the vector goes: destroying a joinable std::thread
  // would terminate the program.
  for (std::thread& reader : readers) reader.join();

  EXPECT_EQ(badTexts.load(), 0);
}

}  // namespace
