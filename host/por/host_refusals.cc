/*
 * Throws the Por::ModuleError refusals for an empty part and a bad index, each tagged with a
 * function name, which the caller supplies for the first and which is fixed for the second.
 */
#include "host/por/host_refusals.h"

#include "common/line_tag.h"
#include "common/por/module_error.h"

namespace PorHost {
namespace {

constexpr char kFile[] = "host/por/host_refusals";

}  // namespace

void ThrowEmptyPart(const char* function) {
  // The tag keeps `function`, which callers pass as a literal.
  throw Por::ModuleError(kEmptyPartCode, "The value-tree part handed over is empty.",
                         Common::MakeLineTag(kFile, function, 20));
}

void CheckIndex(size_t index, size_t limit) {
  // A limit of 0 refuses every index.
  if (index < limit) return;
  static constexpr Common::LineTag kTag = Common::MakeLineTag(kFile, "CheckIndex", 27);
  throw Por::ModuleError(kIndexOutOfRangeCode, "The array index is out of range.", kTag);
}

}  // namespace PorHost
