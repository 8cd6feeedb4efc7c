// Control of the libzel_text_bundle.so stand-in, for test hosts.
//
// zel_text_bundle_get_text answers the bundle of the selected language, "en"
// until another one is selected, or the block a test host offered instead:
//
//   TextBundleControl::SelectLanguage("de");
//   ResourceControl::AnnounceLanguageChange();   // subscribers reload
//
//   TextBundleControl::OfferBlock(foreignStampBlock);  // or nullptr: none
//
// Changing the answer does not notify anyone: announce the change through
// the resource stand-in (host/resource/resource_control.h).
//
// Thread safety: every function here may be called from any thread.
#ifndef HOST_TEXT_BUNDLE_TEXT_BUNDLE_CONTROL_H_
#define HOST_TEXT_BUNDLE_TEXT_BUNDLE_CONTROL_H_

namespace TextBundleControl {

// Makes the built-in bundle of `language` ("en", "de") the answer. Returns
// false, and changes nothing, when there is no bundle for `language` (or it
// is null).
bool SelectLanguage(const char* language);

// Makes `block` the answer instead of a built-in bundle; null makes the
// answer "no bundle". The block is not copied or owned: it must stay valid
// as long as anyone may use texts from it. SelectLanguage ends the offer.
void OfferBlock(const void* block);

// The built-in bundle of `language`, or null when there is none. Does not
// change the answer.
const void* GetBuiltInBundle(const char* language);

}  // namespace TextBundleControl

#endif  // HOST_TEXT_BUNDLE_TEXT_BUNDLE_CONTROL_H_
