// Async::BaseJob: the common base of the library's own jobs.
//
// It takes its identifier from the process-wide entity and job counter at
// construction (see descriptive_entity_base.h) and describes itself, unless a
// subclass says better, with the generic job text (message 5892) and the tag
// of common/async/base_job, function "Describe", line 40. Subclasses supply
// Cancel.
//
// Thread safety: as for Async::Job; the identifier never changes.
#ifndef COMMON_ASYNC_BASE_JOB_H_
#define COMMON_ASYNC_BASE_JOB_H_

#include <cstdint>

#include "common/async/descriptive_entity_base.h"
#include "common/async/job.h"

namespace Async {

class BaseJob : public Job {
 public:
  // The generic job text of the text bundle with the base_job tag. Without a
  // loaded bundle the text is "#5892". Throws std::bad_alloc when the text
  // cannot be copied.
  Description Describe() const override;

  uint64_t GetId() const override { return id; }

 protected:
  BaseJob() noexcept : id(Detail::NextEntityId()) {}

 private:
  const uint64_t id;
};

}  // namespace Async

#endif  // COMMON_ASYNC_BASE_JOB_H_
