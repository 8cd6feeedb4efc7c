// Turning an exception caught while running an operation into an error.
//
// An Async::OperationDescription knows what an operation was doing and makes
// the error that describes an exception it threw. Callers use it inside a
// catch block through DescribeCurrentException:
//
//   try {
//     job = action.Perform(handler);
//   } catch (const Common::Error&) {
//     outcome = Async::DescribeCurrentException(JobControl::PerformExceptionDescription());
//   }
//
// The library catches only Common::Error (the convention of the whole code
// base): DescribeCurrentException describes a Common::Error and lets any
// other exception propagate out of the caller's catch block. The standard
// and unknown exception operations exist for other users of the interface.
//
// Thread safety: the descriptions of the library keep no mutable state and
// may be used from any thread.
//
// The order of the virtual operations is fixed: destructor pair,
// DescribeException, DescribeStdException, DescribeUnknownException.
#ifndef COMMON_ASYNC_OPERATION_DESCRIPTION_H_
#define COMMON_ASYNC_OPERATION_DESCRIPTION_H_

#include <cstdint>
#include <exception>

#include "common/error.h"
#include "common/line_tag.h"
#include "common/non_copyable.h"

namespace Async {

class OperationDescription : private Common::NonCopyable {
 public:
  virtual ~OperationDescription() = default;

  // Returns the error that describes the caught `error`. May throw a
  // Common::Error.
  virtual Common::Error DescribeException(const Common::Error& error) const = 0;
  // Returns the error that describes the caught standard `exception`. May
  // throw a Common::Error.
  virtual Common::Error DescribeStdException(const std::exception& exception) const = 0;
  // Returns the error that describes an exception of an unknown type. May
  // throw a Common::Error.
  virtual Common::Error DescribeUnknownException() const = 0;
};

// Wraps another description so that describing never throws a Common::Error:
// when `inner` throws one, DescribeException returns the caught error
// unchanged and the other two return the out-of-memory error.
class SafeOperationDescription : public OperationDescription {
 public:
  // `inner` is not owned and must outlive this object.
  explicit SafeOperationDescription(const OperationDescription& inner) noexcept : inner_(inner) {}

  Common::Error DescribeException(const Common::Error& error) const override;
  Common::Error DescribeStdException(const std::exception& exception) const override;
  Common::Error DescribeUnknownException() const override;

 private:
  const OperationDescription& inner_;
};

// A description that makes traced errors (error.h) of a fixed code, with one
// UTF-16 text per operation: the text for a Common::Error, a template for a
// standard exception (its "{0}" is replaced by the exception's what text),
// and the text for an unknown exception. Each UTF-16 text may be null; the
// operation then uses its narrow fallback text, widened one unit per byte.
//
// With code 0 the operations return Success; DescribeException then returns
// the caught error itself (it becomes the cause of Success). Otherwise
// DescribeException sets the caught error as the cause of the new error.
class DebugTraceTextDescription : public OperationDescription {
 public:
  struct Text {
    const char16_t* text;  // static or bundle text, or null
    const char* fallback;  // static narrow text used when `text` is null
  };

  DebugTraceTextDescription(const Common::LineTag& tag, uint32_t code, Text errorText,
                            Text stdExceptionTemplate, Text unknownExceptionText) noexcept
      : tag_(tag),
        code_(code),
        errorText_(errorText),
        stdExceptionTemplate_(stdExceptionTemplate),
        unknownExceptionText_(unknownExceptionText) {}

  // Never throw std::bad_alloc: a text that cannot be copied (a fallback, a
  // substituted template) is left out, and the node keeps code and tag.
  Common::Error DescribeException(const Common::Error& error) const override;
  Common::Error DescribeStdException(const std::exception& exception) const override;
  Common::Error DescribeUnknownException() const override;

 private:
  const Common::LineTag tag_;
  const uint32_t code_;
  const Text errorText_;
  const Text stdExceptionTemplate_;
  const Text unknownExceptionText_;
};

// Converts the exception being handled into an error through `description`,
// wrapped in a SafeOperationDescription. Call only inside a catch block. A
// Common::Error gives the description's DescribeException of it; an
// exception of any other type is not caught here and propagates out of the
// caller's catch block.
Common::Error DescribeCurrentException(const OperationDescription& description);

}  // namespace Async

#endif  // COMMON_ASYNC_OPERATION_DESCRIPTION_H_
