// The current text bundle and the language-event subscription.
#include "common/runtime/text_bundle.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "catalogue/message_ids.h"
#include "common/runtime/host_libraries.h"

namespace Common {
namespace {

constexpr uint32_t kHeaderSize = 8;  // total size and catalogue stamp

// Set once a bundle was offered (taken or not); from then on lookups make no
// further subscriptions. Written before `bundle`.
std::atomic<bool> loaded{false};
// The bundle taken, or null. Release/acquire, so that a reader that sees the
// pointer also sees what the host wrote into the block before offering it.
std::atomic<const unsigned char*> bundle{nullptr};

uint32_t ReadWord(const unsigned char* at) {
  uint32_t value;
  std::memcpy(&value, at, sizeof(value));  // bundles need not be aligned for us
  return value;
}

// Checks the acceptance rules of the header comment.
bool IsUsableBundle(const unsigned char* block) {
  if (block == nullptr) return false;
  const uint32_t size = ReadWord(block);
  if (size < kHeaderSize || size % 2 != 0) return false;
  if (ReadWord(block + 4) != Catalogue::kStamp) return false;
  // The last unit is zero, so a text at an even offset ends inside the block.
  return block[size - 2] == 0 && block[size - 1] == 0;
}

void UnsubscribeAtExit() { ResourceApi::UnsubscribeLanguageEvents(&OnLanguageChanged); }

// Registers the unsubscription once per process; a function-local static
// makes the registration thread-safe, and its destructor runs when the
// library is unloaded, in reverse order of construction.
void RegisterUnsubscriptionOnce() {
  struct Unsubscriber {
    ~Unsubscriber() { UnsubscribeAtExit(); }
  };
  static Unsubscriber unsubscriber;
}

}  // namespace

const char16_t* GetLocalizedText(uint32_t id) {
  if (!loaded.load(std::memory_order_acquire)) {
    // Texts are often fetched while a failed system call is reported; the
    // host calls must not disturb its errno.
    const int savedErrno = errno;
    ResourceApi::SubscribeLanguageEvents(&OnLanguageChanged);
    RegisterUnsubscriptionOnce();
    errno = savedErrno;
  }
  const unsigned char* block = bundle.load(std::memory_order_acquire);
  if (block == nullptr) return nullptr;
  const uint64_t size = ReadWord(block);
  if (id < kHeaderSize || id % 4 != 0 || uint64_t{id} + 4 > size) return nullptr;
  // The distance is unsigned: texts lie after their fields.
  const uint64_t textOffset = uint64_t{id} + ReadWord(block + id);
  // An even offset: the bundle's last unit is zero at an even offset, so the
  // text's units end on it at the latest (an odd offset could straddle it).
  if (textOffset < kHeaderSize || textOffset > size - 2 || textOffset % 2 != 0) return nullptr;
  const unsigned char* text = block + textOffset;
  if (reinterpret_cast<uintptr_t>(text) % alignof(char16_t) != 0) return nullptr;
  return reinterpret_cast<const char16_t*>(text);
}

bool IsInLoadedBundle(const void* text) {
  const unsigned char* block = bundle.load(std::memory_order_acquire);
  if (block == nullptr || text == nullptr) return false;
  // Compared as integers: the pointers need not point into the same object.
  const uintptr_t address = reinterpret_cast<uintptr_t>(text);
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  return address >= start && address - start < ReadWord(block);
}

void OnLanguageChanged() {
  const auto* offered = static_cast<const unsigned char*>(zel_text_bundle_get_text());
  const unsigned char* taken = IsUsableBundle(offered) ? offered : nullptr;
  // A missing or unusable bundle is never used; the previous one is
  // forgotten as well, since its language is no longer the host's.
  loaded.store(true, std::memory_order_release);
  bundle.store(taken, std::memory_order_release);
}

namespace Detail {

void ResetTextBundleForTesting() {
  bundle.store(nullptr, std::memory_order_release);
  loaded.store(false, std::memory_order_release);
}

}  // namespace Detail
}  // namespace Common
