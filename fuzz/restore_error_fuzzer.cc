// Restores arbitrary bytes as an error chain, then uses every restored node:
// message, parameter names and lookups, clone, and serializing again. The
// restoration must read nothing outside the input, and whatever it restores
// must restore again to the same serialized bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/error_serialization.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Common::Error restored = Common::RestoreError(data, size);
  for (const Common::ErrorNode* node = restored.GetNode(); node != nullptr; node = node->next) {
    Common::String message;
    node->ops->GetMessage(node, message);
    const char* names = node->ops->GetParameterNames(node);
    if (names == nullptr) std::abort();
    // Look up every comma-separated piece of the list, in each type.
    std::string_view list(names);
    while (true) {
      const size_t comma = list.find(',');
      const std::string name(list.substr(0, comma));
      node->ops->GetIntegerParameter(node, name.c_str());
      if (const char* narrow = node->ops->GetNarrowParameter(node, name.c_str()))
        (void)std::strlen(narrow);
      if (const char16_t* wide = node->ops->GetWideParameter(node, name.c_str())) {
        (void)std::char_traits<char16_t>::length(wide);
      }
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
    const Common::Error clone = Common::Error::Adopt(node->ops->Clone(node));
    if (clone.GetMessage() != message) std::abort();
  }

  const Common::SerializedError once = Common::SerializeError(restored);
  const Common::SerializedError twice =
      Common::SerializeError(Common::RestoreError(once.data.get(), once.size));
  const Common::SerializedError thrice =
      Common::SerializeError(Common::RestoreError(twice.data.get(), twice.size));
  if (twice.size != thrice.size ||
      std::memcmp(twice.data.get(), thrice.data.get(), twice.size) != 0) {
    std::abort();
  }
  return 0;
}
