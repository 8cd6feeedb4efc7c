// The text bundles built into the libzel_text_bundle.so stand-in.
//
// The build generates their definitions from catalogue/messages.tsv (one
// bundle per language of the catalogue). Each bundle is a complete text
// bundle block: total size and catalogue stamp, then for every message
// identifier N the distance from the word at byte offset N to its
// zero-terminated UTF-16 text.
#ifndef HOST_TEXT_BUNDLE_BUNDLES_H_
#define HOST_TEXT_BUNDLE_BUNDLES_H_

#include <cstddef>

namespace ZelTextBundle {

struct BuiltInBundle {
  const char* language;  // "en", "de", ...
  const unsigned char* data;
  size_t size;
};

extern const BuiltInBundle kBuiltInBundles[];
extern const int kBuiltInBundleCount;

}  // namespace ZelTextBundle

#endif  // HOST_TEXT_BUNDLE_BUNDLES_H_
