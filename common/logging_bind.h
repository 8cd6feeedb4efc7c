// Logging::Bind: the trace logic that hands records to the host's logging
// library (liblogging.so).
//
// The add-on's controller holds one Bind as its first member, so the binding
// is registered before anything else of the controller exists and removed
// after everything else at library unload:
//
//   class AddonController {
//     Logging::Bind bind_;   // first: registered first, unregistered last
//     ...
//   };
//
// Only the first Bind alive in the process registers itself with the trace
// dispatcher; a Bind made while another one exists is inert (it neither
// registers nor unregisters). Once every Bind is gone, the next one made
// registers again.
//
// Every record is passed to the host's tracer table, fetched anew through
// Logging_GetTracer for each record, with the record's fields unchanged.
// WantsAllLevels is true: the host's logging library filters on its own.
//
// Threading: construction and destruction happen at add-on set-up and
// tear-down (see common/trace.h). Records may arrive on any thread.
#ifndef COMMON_LOGGING_BIND_H_
#define COMMON_LOGGING_BIND_H_

#include <cstdint>

#include "common/error.h"
#include "common/trace.h"

namespace Logging {

class Bind : public Common::TraceLogic {
 public:
  // Registers this Bind when no other Bind is alive.
  Bind();
  // Unregisters this Bind if it registered itself.
  ~Bind() override;

  void TextRecordWithContext(void* context, int32_t level, uint16_t module, uint16_t case_,
                             const char16_t* text) override;
  void ExtendedTextRecordWithContext(void* context, int32_t level, uint16_t module, uint16_t case_,
                                     const char16_t* text, uint64_t value64,
                                     uint32_t value32) override;
  void ErrorRecordWithContext(void* context, int32_t level, const Common::Error& error) override;

  // Always true.
  bool WantsAllLevels() const override;

  // Whether this Bind registered itself with the dispatcher.
  bool IsRegistered() const { return registered_ != 0; }

 private:
  unsigned char registered_ = 0;  // one byte, as the binding's only field
};

}  // namespace Logging

#endif  // COMMON_LOGGING_BIND_H_
