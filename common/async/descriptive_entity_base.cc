// The entity and job counter, and the fixed-text entity.
#include "common/async/descriptive_entity_base.h"

#include <atomic>

#include "common/async/identifier_block.h"

namespace Async {
namespace {

// The last identifier given to a thread's block, and this thread's block.
constinit std::atomic<uint64_t> lastId{0};
constinit thread_local Detail::IdentifierBlock entityIds;

}  // namespace

namespace Detail {

uint64_t NextEntityId() noexcept { return TakeIdentifier(lastId, entityIds); }

}  // namespace Detail

CommonDescriptiveEntity::CommonDescriptiveEntity(const Common::LineTag& tag,
                                                 const Common::String& text)
    : tag(tag), text(text) {}

Description CommonDescriptiveEntity::Describe() const { return Description{tag, text}; }

}  // namespace Async
