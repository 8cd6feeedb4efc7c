// Por::ErrorHandler: what an object wrapper does when one of its members is
// missing, has the wrong type or cannot be processed.
//
// Object wrappers (plain_object.h) report member-access problems to their
// handler instead of deciding themselves. The library's default, the
// ThrowingErrorHandler, throws a Common::Error for each; other handlers may
// log the problem and let the access go on with a fallback.
//
//   Por::ErrorHandler& handler = Por::GetThrowingErrorHandler();
//   handler.PropertyNotFound("Key");   // throws 0x00FA000D
//
// Threading: the interface takes no locks; the throwing handler has no state
// and may be used from any thread.
#ifndef COMMON_POR_ERROR_HANDLER_H_
#define COMMON_POR_ERROR_HANDLER_H_

#include "common/error.h"
#include "common/non_copyable.h"
#include "common/por/property_name.h"
#include "common/por/value_type.h"

namespace Por {

class ErrorHandler : private Common::NonCopyable {
 public:
  virtual ~ErrorHandler() = default;

  // The member `name` does not exist.
  virtual void PropertyNotFound(const PropertyName& name) = 0;
  // The member `name` holds a value of type `found` where `expected` was
  // wanted (type indexes, value_type.h).
  virtual void PropertyTypeMismatch(const PropertyName& name, ValueTypeIndex expected,
                                    ValueTypeIndex found) = 0;
  // Processing the member `name` failed with `cause`.
  virtual void PropertyProcessingError(const PropertyName& name, const Common::Error& cause) = 0;
};

// The library's default handler: every operation throws a Common::Error.
class ThrowingErrorHandler final : public ErrorHandler {
 public:
  constexpr ThrowingErrorHandler() = default;

  // Throws code 0x00FA000D with the localized "member not found" message
  // ({0} = the name), line tag common/por/plain_object, "PropertyNotFound", 52.
  [[noreturn]] void PropertyNotFound(const PropertyName& name) override;
  // Throws Util::Detail::MakePropertyTypeMismatchError(name, expected,
  // found) (types_mismatch.h), which also logs the stack.
  [[noreturn]] void PropertyTypeMismatch(const PropertyName& name, ValueTypeIndex expected,
                                         ValueTypeIndex found) override;
  // Throws code 0x00FA0001 with the localized "member could not be
  // processed" message ({0} = the name), line tag common/por/plain_object,
  // "PropertyProcessingError", 62, and `cause` as its cause.
  [[noreturn]] void PropertyProcessingError(const PropertyName& name,
                                            const Common::Error& cause) override;
};

// Returns the process-wide throwing handler. It exists from load (constant
// initialisation) until unload; never fails.
ErrorHandler& GetThrowingErrorHandler();

}  // namespace Por

#endif  // COMMON_POR_ERROR_HANDLER_H_
