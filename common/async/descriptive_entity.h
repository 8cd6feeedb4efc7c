// Descriptive entities: things of the async framework that can say what they
// are (a line tag and a text) and carry a process-wide identifier.
//
// Jobs, job pools and the other contexts in which asynchronous work runs
// describe themselves, so that a failure can be wrapped into an error that
// names its context (code 0x00F90004: the context's text and tag, the failure
// as its cause) and so that traces can tell jobs apart by identifier:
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
// Thread safety: entities are immutable after construction; Describe and
// GetId may be called from any thread.
//
// Part of the host contract (cmake/HostContract.cmake): fixed layout.
#ifndef COMMON_ASYNC_DESCRIPTIVE_ENTITY_H_
#define COMMON_ASYNC_DESCRIPTIVE_ENTITY_H_

#include <cstdint>

#include "common/line_tag.h"
#include "common/non_copyable.h"
#include "common/string.h"

namespace Async {

// What Describe returns: the source location that stands for the described
// object, and a human-readable UTF-16 text.
struct Description {
  Common::LineTag tag;
  Common::String text;
};

// Something that can describe itself. Table of virtual operations: destructor
// pair, Describe, GetId.
class DescriptiveEntity : private Common::NonCopyable {
 public:
  virtual ~DescriptiveEntity() = default;

  // Returns the tag and text that describe this object, by value. May throw
  // a Common::Error (callers that wrap failures fall back to the unwrapped
  // failure), or std::bad_alloc.
  virtual Description Describe() const = 0;

  // Returns the identifier of this object: unique in the process, never 0.
  virtual uint64_t GetId() const = 0;
};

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

#endif  // COMMON_ASYNC_DESCRIPTIVE_ENTITY_H_
