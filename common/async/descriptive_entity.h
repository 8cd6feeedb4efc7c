// Descriptive entities: things of the async framework that can say what they
// are (a line tag and a text) and carry a process-wide identifier.
//
// Jobs, job pools and the other contexts in which asynchronous work runs
// describe themselves, so that a failure can be wrapped into an error that
// names its context (code 0x00F90004: the context's text and tag, the failure
// as its cause) and so that traces can tell jobs apart by identifier:
//
//   Async::Description description = entity.Describe();   // a tag and a text
//   uint64_t id = entity.GetId();                          // unique, never 0
//
// The library's own entities take their identifiers from one process-wide
// counter (descriptive_entity_base.h, not part of the host contract).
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

}  // namespace Async

#endif  // COMMON_ASYNC_DESCRIPTIVE_ENTITY_H_
