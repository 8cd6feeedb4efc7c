// ReferenceHost::CastKeyText: a cast-by-name key as a person reads it.
//
//   CastKeyText("PN4Core15PluginLifecycleE")  // "Core::PluginLifecycle
//   (PN4Core15PluginLifecycleE)"
//
// A key is the platform's type-name string of a pointer to the interface;
// the text names the interface (the key demangled, without its pointer) and
// then the key itself, which is what a host passes to CastByName. A key that
// does not demangle to a pointer type is shown as it is, escaped.
#ifndef HOST_REFERENCE_HOST_CAST_KEY_TEXT_H_
#define HOST_REFERENCE_HOST_CAST_KEY_TEXT_H_

#include <string>

namespace ReferenceHost {

std::string CastKeyText(const char* key);

}  // namespace ReferenceHost

#endif  // HOST_REFERENCE_HOST_CAST_KEY_TEXT_H_
