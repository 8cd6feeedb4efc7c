// The current text bundle and the language-event subscription.
#include "common/text_bundle.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "catalogue/message_ids.h"
#include "common/runtime/host_libraries.h"

namespace Common {
namespace {

constexpr uint32_t kHeaderSize = 8;  // total size and catalogue stamp

// The language-event subscription: made at most once, by the first lookup,
// and closed for good by the unsubscription at unload.
enum SubscriptionState : int { kNotSubscribed, kSubscribed, kClosed };
// Acquire/release are not needed for the state itself (it publishes no
// data); acq_rel on the exchanges keeps them simple to reason about.
constinit std::atomic<int> subscription{kNotSubscribed};

// The bundle taken, or null. Release/acquire, so that a reader that sees the
// pointer also sees what the host wrote into the block before offering it.
constinit std::atomic<const unsigned char*> bundle{nullptr};

uint32_t ReadWord(const unsigned char* at) {
  uint32_t value;
  std::memcpy(&value, at, sizeof(value));  // bundles need not be aligned for us
  return value;
}

// Checks the acceptance rules of the header comment.
bool IsUsableBundle(const unsigned char* block) {
  if (block == nullptr) return false;
  if (ReadWord(block) < kHeaderSize) return false;
  return ReadWord(block + 4) == Catalogue::kStamp;
}

// Whether a zero unit ends the text at `offset` inside the `size` bytes of
// `block`. Bounded: reads no unit that does not lie wholly inside.
bool IsTerminatedInside(const unsigned char* block, uint64_t offset, uint64_t size) {
  for (uint64_t at = offset; at + sizeof(char16_t) <= size; at += sizeof(char16_t)) {
    if (block[at] == 0 && block[at + 1] == 0) return true;
  }
  return false;
}

// Subscribes OnLanguageChanged unless a subscription was made before (or
// closed at unload). Whatever the host does during the call (announce the
// language at once or not), only the first lookup gets here.
void SubscribeOnce() {
  int expected = kNotSubscribed;
  if (!subscription.compare_exchange_strong(expected, kSubscribed, std::memory_order_acq_rel))
    return;
  ResourceApi::SubscribeLanguageEvents(&OnLanguageChanged);
}

// Unsubscribes when the library is unloaded (or the program exits): a
// namespace-scope object, so its destructor is registered while the library
// loads and runs after every object made on first use. After it, lookups
// neither subscribe nor leave a handler behind.
struct Unsubscriber {
  constexpr Unsubscriber() = default;
  ~Unsubscriber() {
    if (subscription.exchange(kClosed, std::memory_order_acq_rel) == kSubscribed) {
      ResourceApi::UnsubscribeLanguageEvents(&OnLanguageChanged);
    }
  }
};
constinit Unsubscriber unsubscriber;

}  // namespace

const char16_t* GetLocalizedText(uint32_t id) {
  const unsigned char* block = bundle.load(std::memory_order_acquire);
  if (block == nullptr) {
    // Texts are often fetched while a failed system call is reported; the
    // host calls must not disturb its errno.
    const int savedErrno = errno;
    SubscribeOnce();
    // The host may announce the language during the subscription, later,
    // or not before some change: until a bundle is taken, every lookup asks
    // for it once more itself (lookups are on failure paths).
    if (bundle.load(std::memory_order_acquire) == nullptr) OnLanguageChanged();
    errno = savedErrno;
    block = bundle.load(std::memory_order_acquire);
    if (block == nullptr) return nullptr;
  }
  const uint64_t size = ReadWord(block);
  if (id < kHeaderSize || id % 4 != 0 || uint64_t{id} + 4 > size) return nullptr;
  // The distance is unsigned: texts lie after their fields.
  const uint64_t textOffset = uint64_t{id} + ReadWord(block + id);
  if (textOffset >= size) return nullptr;
  const unsigned char* text = block + textOffset;
  if (reinterpret_cast<uintptr_t>(text) % alignof(char16_t) != 0) return nullptr;
  if (!IsTerminatedInside(block, textOffset, size)) return nullptr;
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
  // A missing or unusable bundle is never used; the previous one is
  // forgotten as well, since its language is no longer the host's.
  bundle.store(IsUsableBundle(offered) ? offered : nullptr, std::memory_order_release);
}

namespace Detail {

void ResetTextBundleForTesting() {
  bundle.store(nullptr, std::memory_order_release);
  subscription.store(kNotSubscribed, std::memory_order_release);
}

}  // namespace Detail
}  // namespace Common
