// The default description of the library's jobs.
#include "common/async/base_job.h"

#include "catalogue/message_ids.h"
#include "common/line_tag.h"
#include "common/localized_error.h"

namespace Async {
namespace {

constexpr char kFile[] = "common/async/base_job";
constexpr Common::LineTag kDescribeTag = Common::MakeLineTag(kFile, "Describe", 40);

}  // namespace

Description BaseJob::Describe() const {
  return Description{kDescribeTag, Common::FormatLocalizedMessage(Catalogue::kAsynchronousJob, {})};
}

}  // namespace Async
