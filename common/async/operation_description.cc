// Describing caught exceptions as errors.
#include "common/async/operation_description.h"

#include <new>

#include "common/async/error.h"
#include "common/string.h"
#include "common/text_format.h"
#include "common/utf.h"

namespace Async {
namespace {

Common::Error OutOfMemory() noexcept {
  Common::ErrorNode* node = Common::Detail::OutOfMemoryNode();
  Common::Detail::ReferenceNode(node);
  return Common::Error::Adopt(node);
}

// The UTF-16 text of `text`, or its narrow fallback widened one unit per
// byte.
Common::String TextOf(const DebugTraceTextDescription::Text& text) {
  if (text.text != nullptr) return Common::String(text.text);
  Common::String widened;
  if (text.fallback != nullptr) {
    for (const char* p = text.fallback; *p != '\0'; ++p) {
      widened.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
    }
  }
  return widened;
}

}  // namespace

Common::Error SafeOperationDescription::DescribeException(const Common::Error& error) const {
  try {
    return inner_.DescribeException(error);
  } catch (const Common::Error&) {
    // The description itself failed: the caught error is still the best
    // account of what happened.
    return error;
  }
}

Common::Error SafeOperationDescription::DescribeStdException(
    const std::exception& exception) const {
  try {
    return inner_.DescribeStdException(exception);
  } catch (const Common::Error&) {
    return OutOfMemory();
  }
}

Common::Error SafeOperationDescription::DescribeUnknownException() const {
  try {
    return inner_.DescribeUnknownException();
  } catch (const Common::Error&) {
    return OutOfMemory();
  }
}

// A widened fallback or a substituted template needs memory; without it the
// node goes without a message (its code, tag and cause remain), so that the
// failure is still reported.
Common::Error DebugTraceTextDescription::DescribeException(const Common::Error& error) const {
  if (code_ == Common::kSuccessCode) return error;  // the cause of Success is the error itself
  // A bundle text is referenced by the node; only a fallback is copied.
  Common::Error described;
  try {
    described = errorText_.text != nullptr ? MakeTracedError(code_, errorText_.text, tag_)
                                           : MakeTracedError(code_, TextOf(errorText_), tag_);
  } catch (const std::bad_alloc&) {
    described = MakeTracedError(code_, nullptr, tag_);
  }
  described.SetCause(error);
  return described;
}

Common::Error DebugTraceTextDescription::DescribeStdException(
    const std::exception& exception) const {
  if (code_ == Common::kSuccessCode) return Common::Error();
  try {
    const Common::String text = Common::SubstituteArguments(TextOf(stdExceptionTemplate_),
                                                            {Common::FromUtf8(exception.what())});
    return MakeTracedError(code_, text, tag_);
  } catch (const std::bad_alloc&) {
    return MakeTracedError(code_, nullptr, tag_);
  }
}

Common::Error DebugTraceTextDescription::DescribeUnknownException() const {
  if (code_ == Common::kSuccessCode) return Common::Error();
  if (unknownExceptionText_.text != nullptr)
    return MakeTracedError(code_, unknownExceptionText_.text, tag_);
  try {
    return MakeTracedError(code_, TextOf(unknownExceptionText_), tag_);
  } catch (const std::bad_alloc&) {
    return MakeTracedError(code_, nullptr, tag_);
  }
}

Common::Error DescribeCurrentException(const OperationDescription& description) {
  const SafeOperationDescription safe(description);
  try {
    throw;
  } catch (const Common::Error& error) {
    return safe.DescribeException(error);
  }
  // Any other exception leaves through the rethrow above.
}

}  // namespace Async
