// Builds text bundle blocks in tests, in the layout of text_bundle.h.
//
//   Common::Testing::TextBundleBuilder builder;
//   builder.Add(43188, u"The counters {0} were not updated.");
//   std::vector<uint32_t> block = builder.Build();   // keep it alive
//
// The block is a vector of 32-bit words so that it is aligned like the
// host's bundles. Tests only.
#ifndef COMMON_TEXT_BUNDLE_TEST_SUPPORT_H_
#define COMMON_TEXT_BUNDLE_TEST_SUPPORT_H_

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/message_ids.h"

namespace Common::Testing {

class TextBundleBuilder {
 public:
  explicit TextBundleBuilder(uint32_t stamp = Catalogue::kStamp) : stamp_(stamp) {}

  // Adds the text of identifier `id` (a multiple of 4, at least 8).
  TextBundleBuilder& Add(uint32_t id, std::u16string_view text) {
    texts_[id] = std::u16string(text);
    return *this;
  }

  // Returns the block: size, stamp, the distance fields of every identifier
  // up to the largest (0 for those without text), then the texts. Its size is
  // a multiple of 4 and it ends in zero bytes.
  std::vector<uint32_t> Build() const {
    size_t bytes = 8;
    if (!texts_.empty()) bytes = texts_.rbegin()->first + 4;
    std::vector<std::pair<uint32_t, size_t>> placed;  // identifier, text offset
    for (const auto& [id, text] : texts_) {
      placed.emplace_back(id, bytes);
      bytes += 2 * (text.size() + 1);
    }
    bytes = (bytes + 3) / 4 * 4;
    std::vector<uint32_t> block(bytes / 4, 0);
    auto* base = reinterpret_cast<unsigned char*>(block.data());
    block[0] = static_cast<uint32_t>(bytes);
    block[1] = stamp_;
    for (const auto& [id, offset] : placed) {
      block[id / 4] = static_cast<uint32_t>(offset - id);
      const std::u16string& text = texts_.at(id);
      std::memcpy(base + offset, text.data(), 2 * text.size());
    }
    return block;
  }

 private:
  uint32_t stamp_;
  std::map<uint32_t, std::u16string> texts_;
};

}  // namespace Common::Testing

#endif  // COMMON_TEXT_BUNDLE_TEST_SUPPORT_H_
