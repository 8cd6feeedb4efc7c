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
// The first lookup subscribes OnLanguageChanged to the host's language events
// (and registers its unsubscription for library unload); the host then calls
// it, at once or later, and on every language change.
//
// A bundle is taken only when it is not null, is at least 8 bytes long with
// an even size, carries our catalogue stamp, and ends in a zero unit (so every
// text ends inside it). Offered a missing or unusable bundle, the library
// forgets the bundle it had: lookups answer null until a usable one comes.
//
// Thread safety: every function may be called from any thread. The bundle
// pointer is read without a lock; texts stay valid as long as the host keeps
// the bundle they came from. Nothing here promises that an old bundle
// outlives a language change: that is the host's business.
#ifndef COMMON_RUNTIME_TEXT_BUNDLE_H_
#define COMMON_RUNTIME_TEXT_BUNDLE_H_

#include <cstdint>

namespace Common {

// Returns the UTF-16 text of message identifier `id` in the current bundle,
// or null when no bundle is loaded or `id` does not name a text inside it
// (not a multiple of 4, below 8, beyond the bundle, or a distance that leads
// outside it, to an odd offset or to an odd address). Never reads outside
// the bundle. Keeps the calling thread's errno.
const char16_t* GetLocalizedText(uint32_t id);

// Returns whether `text` lies inside the loaded bundle, [bundle, bundle +
// total size). Error constructors refer to such texts instead of copying.
bool IsInLoadedBundle(const void* text);

// Fetches the current bundle from the host and takes it if usable (see the
// file comment), or forgets the bundle otherwise. Registered with the host's
// language events; may also be called directly.
void OnLanguageChanged();

namespace Detail {
// Returns to the state of a freshly loaded library (no bundle, not loaded),
// so that a test can watch the first lookup again. The exit-time
// unsubscription stays registered. Tests only.
void ResetTextBundleForTesting();
}  // namespace Detail

}  // namespace Common

#endif  // COMMON_RUNTIME_TEXT_BUNDLE_H_
