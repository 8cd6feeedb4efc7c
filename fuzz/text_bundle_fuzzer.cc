// Offers arbitrary bytes as the host's text bundle and looks every message
// identifier up. Checks the lookup's promises: a bundle is taken or refused
// without reading outside it, and every text handed out starts inside the
// bundle and ends, with its zero unit, inside it too.
//
// The host's contract is that a bundle block is at least as long as its size
// field says, so the fuzzer writes the input's real length there; the stamp
// is written as well, half of the time, so that most inputs get as far as the
// lookups.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "catalogue/message_ids.h"
#include "common/runtime/host_libraries.h"
#include "common/text_bundle.h"

namespace {

const unsigned char* offered = nullptr;

}  // namespace

// The host functions the lookup calls, served by the fuzzer itself.
extern "C" const void* zel_text_bundle_get_text(void) { return offered; }
namespace ResourceApi {
void SubscribeLanguageEvents(void (*)()) {}
void UnsubscribeLanguageEvents(void (*)()) {}
}  // namespace ResourceApi

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A block always holds its size field; identifiers end at 65532.
  if (size < 4 || size > 70000) return 0;
  // A heap block that ends exactly where the bundle ends, so that
  // AddressSanitizer sees any read past it; half of the time the bundle
  // starts one byte in, at an odd address.
  const size_t shift = (data[0] & 2) != 0 ? 1 : 0;
  std::unique_ptr<unsigned char[]> allocation(new unsigned char[size + shift]);
  unsigned char* const block = allocation.get() + shift;
  std::memcpy(block, data, size);
  const uint32_t length = static_cast<uint32_t>(size);
  std::memcpy(block, &length, sizeof(length));
  if (size >= 8 && (data[0] & 1) != 0) std::memcpy(block + 4, &Catalogue::kStamp, sizeof(uint32_t));

  offered = block;
  Common::OnLanguageChanged();
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t end = start + size;
  const uint32_t lastId = size + 8 < 65536 ? static_cast<uint32_t>(size + 8) : 65535;
  for (uint32_t id = 0; id <= lastId; ++id) {
    const char16_t* text = Common::GetLocalizedText(id);
    if (text == nullptr) continue;
    const uintptr_t at = reinterpret_cast<uintptr_t>(text);
    if (at < start || at >= end) std::abort();
    const char16_t* unit = text;
    if (at % alignof(char16_t) != 0) std::abort();
    while (*unit != 0) ++unit;  // AddressSanitizer stops us if this leaves the block
    if (reinterpret_cast<uintptr_t>(unit + 1) > end) std::abort();
    if (!Common::IsInLoadedBundle(text)) std::abort();
  }
  // The next input replaces this block; nothing may keep pointing into it.
  offered = nullptr;
  Common::OnLanguageChanged();
  return 0;
}
