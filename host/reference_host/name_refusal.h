// ReferenceHost::WhyRefused: whether the counter service can hold a counter
// name, and if not, why.
//
//   if (std::string_view why = ReferenceHost::WhyRefused(name); !why.empty()) ...
//
// The counters object stores a counter under its name byte for byte, as a
// member name, which must be non-empty, free of zero bytes and well-formed
// UTF-8 (readable_text.h: Utf8SequenceLength). A call naming a counter that
// breaks one of these rules changes nothing and is traced as 0x024F0003
// caused by 0x024F0007. The main job tells such names apart before the
// workload, so that it reports them as refused instead of as failed checks.
#ifndef HOST_REFERENCE_HOST_NAME_REFUSAL_H_
#define HOST_REFERENCE_HOST_NAME_REFUSAL_H_

#include <string_view>

namespace ReferenceHost {

// Empty when the name can be stored; else the rule it breaks: "it is
// empty", "it holds a zero byte" or "it is not well-formed UTF-8" (static
// texts).
std::string_view WhyRefused(std::string_view name);

}  // namespace ReferenceHost

#endif  // HOST_REFERENCE_HOST_NAME_REFUSAL_H_
