// The entity and job counter, and the fixed-text entity.
#include "common/async/descriptive_entity.h"

#include <atomic>

namespace Async {
namespace {

// Relaxed: an identifier only has to be unique; it orders nothing.
constinit std::atomic<uint64_t> lastId{0};

}  // namespace

namespace Detail {

uint64_t NextEntityId() noexcept { return lastId.fetch_add(1, std::memory_order_relaxed) + 1; }

}  // namespace Detail

CommonDescriptiveEntity::CommonDescriptiveEntity(const Common::LineTag& tag, const Common::String& text)
    : tag(tag), text(text) {}

Description CommonDescriptiveEntity::Describe() const { return Description{tag, text}; }

}  // namespace Async
