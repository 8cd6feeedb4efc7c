// Access to the host's localized text bundle.
//
// Message texts are not stored in the library: the host's text-bundle
// library (zel_text_bundle_get_text) hands out a bundle of UTF-16 texts in its
// current language, and the host's resource library announces language
// changes (ResourceApi). A bundle is one block, all integers little-endian
// unsigned 32-bit:
//
//   offset 0   total size of the bundle in bytes
//   offset 4   catalogue stamp (Catalogue::kStamp)
//   offset N   for message identifier N: distance in bytes from this field
//              to the message's zero-terminated UTF-16 text
//
//   const char16_t* text = Common::GetLocalizedText(Catalogue::kCountersUpdateFailed);
//   if (text == nullptr) { ... no bundle loaded yet ... }
//
// The first lookup subscribes OnLanguageChanged to the host's language events,
// once: whatever the host does, no later lookup subscribes again, and the
// one subscription is removed when the library is unloaded (so the host
// keeps no handler into unloaded code). The host calls the handler at once
// or later, and on every language change. Until a bundle has been taken,
// each lookup also asks the text-bundle library itself, so that a host that
// announces nothing during the subscription still gets its texts.
//
// A bundle is taken when it is not null, its size field says at least 8
// bytes and it carries our catalogue stamp; nothing else of it is checked
// when it is taken. A text is handed out only when its zero terminator lies
// inside the bundle (a bounded scan at each lookup). Offered a missing or
// unusable bundle, the library forgets the bundle it had: lookups answer
// null until a usable one comes.
//
// Thread safety: every function may be called from any thread. The bundle
// pointer is read without a lock; texts stay valid as long as the host keeps
// the bundle they came from. Nothing here promises that an old bundle
// outlives a language change: that is the host's business.
#ifndef COMMON_TEXT_BUNDLE_H_
#define COMMON_TEXT_BUNDLE_H_

#include <cstdint>

namespace Common {

// Returns the UTF-16 text of message identifier `id` in the current bundle,
// or null when no bundle is loaded or `id` does not name a text inside it
// (not a multiple of 4, below 8, beyond the bundle, a distance that leads
// outside it or to an odd address, or a text whose zero unit does not lie
// inside the bundle). Never reads outside the bundle; costs a scan of the
// text. Subscribes to language events on first use and, while no bundle is
// taken, asks the host for one (see above). Keeps the calling thread's
// errno.
const char16_t* GetLocalizedText(uint32_t id);

// Returns whether `text` lies inside the loaded bundle, [bundle, bundle +
// total size). Error constructors refer to such texts instead of copying.
bool IsInLoadedBundle(const void* text);

// Fetches the current bundle from the host and takes it if usable (see the
// file comment), or forgets the bundle otherwise. Registered with the host's
// language events; may also be called directly.
void OnLanguageChanged();

namespace Detail {
// Returns to the state of a freshly loaded library (no bundle, not
// subscribed), so that a test can watch the first lookup again. Tests only.
void ResetTextBundleForTesting();
}  // namespace Detail

}  // namespace Common

#endif  // COMMON_TEXT_BUNDLE_H_
