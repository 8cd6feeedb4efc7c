// The library's descriptive entities: the base that numbers itself from the
// process-wide entity counter, and the entity with a fixed tag and text.
//
//   Async::CommonDescriptiveEntity pool(kPoolTag, u"CounterServiceJobPool");
//   Async::Description description = pool.Describe();   // kPoolTag, the text
//   uint64_t id = pool.GetId();                          // unique, never 0
//
// Identifiers come from one process-wide counter shared by every
// DescriptiveEntityBase and every Async::BaseJob: the first one handed out is
// 1, and no two entities or jobs of a process share one. The counter hands
// its values to threads in blocks (identifier_block.h), so identifiers are
// consecutive only within one thread's block and say nothing about the order
// in which things were made. (Job controls number themselves from a counter
// of their own.)
//
// The library's own (defined in descriptive_entity_base.cc, not installed):
// a host implements Async::DescriptiveEntity (descriptive_entity.h) itself.
//
// Thread safety: entities are immutable after construction; Describe and
// GetId may be called from any thread.
#ifndef COMMON_ASYNC_DESCRIPTIVE_ENTITY_BASE_H_
#define COMMON_ASYNC_DESCRIPTIVE_ENTITY_BASE_H_

#include <cstdint>

#include "common/async/descriptive_entity.h"
#include "common/line_tag.h"
#include "common/string.h"

namespace Async {

namespace Detail {

// Returns the next identifier of the process-wide entity and job counter,
// from the calling thread's block (the first call of a process returns 1).
// Thread-safe.
uint64_t NextEntityId() noexcept;

}  // namespace Detail

// A descriptive entity that takes its identifier from the entity counter at
// construction and answers GetId with it.
class DescriptiveEntityBase : public DescriptiveEntity {
 public:
  uint64_t GetId() const override { return id; }

 protected:
  DescriptiveEntityBase() noexcept : id(Detail::NextEntityId()) {}

 private:
  const uint64_t id;
};

// A descriptive entity with a fixed tag and text, both copied at
// construction. A job pool describes itself with one of these.
class CommonDescriptiveEntity : public DescriptiveEntityBase {
 public:
  // Copies `tag` (its strings must be static, as every tag's) and `text`.
  // Throws std::bad_alloc when the text cannot be copied.
  CommonDescriptiveEntity(const Common::LineTag& tag, const Common::String& text);

  // Returns copies of the tag and the text. Throws std::bad_alloc when the
  // text cannot be copied.
  Description Describe() const override;

 private:
  const Common::LineTag tag;
  const Common::String text;
};

}  // namespace Async

#endif  // COMMON_ASYNC_DESCRIPTIVE_ENTITY_BASE_H_
