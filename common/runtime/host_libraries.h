// The functions the add-on imports from the host's shared libraries.
//
// The add-on links against these libraries by soname (liblogging.so,
// libasync_service.so, libpor.so, libresource.so, libzel_text_bundle.so) and
// relies on nothing else of them. The declarations are the contract with the
// host; a host, or the stand-ins built beside this project, implements them.
//
// Part of the host contract (cmake/HostContract.cmake): fixed layout.
#ifndef COMMON_RUNTIME_HOST_LIBRARIES_H_
#define COMMON_RUNTIME_HOST_LIBRARIES_H_

#include <cstdint>

namespace Common {
class Error;
}  // namespace Common

namespace Async {
class AsyncService;
}  // namespace Async

namespace Por::Construction {
class UnitFactory;
}  // namespace Por::Construction

// The host's tracer table (liblogging.so). Every entry is called with the
// table's own address first. Entries at byte offsets 0 and 8 are the host's.
struct LoggingTracer {
  void* reserved0;
  void* reserved1;
  void (*TraceText)(const LoggingTracer* tracer, void* context, int32_t level, uint16_t module,
                    uint16_t case_, const char16_t* text);
  void (*TraceTextEx)(const LoggingTracer* tracer, void* context, int32_t level, uint16_t module,
                      uint16_t case_, const char16_t* text, uint64_t value64, uint32_t value32);
  void (*TraceError)(const LoggingTracer* tracer, void* context, int32_t level,
                     const Common::Error* error);
};

static_assert(sizeof(void*) == 8);

extern "C" {

// liblogging.so: the host's tracer table; never null in a conforming host.
const LoggingTracer* Logging_GetTracer(void);

// libzel_text_bundle.so: the text bundle of the current language, or null.
const void* zel_text_bundle_get_text(void);

// libasync_service.so: sets `*service` (which the caller nulls first) to the
// process's async service, or leaves it null when there is none.
void GetAsyncService(Async::AsyncService** service);

// libpor.so: sets `*factory` (which the caller nulls first) to the host's
// value-tree unit factory.
void GetPorViewUnitFactory(Por::Construction::UnitFactory** factory);

}  // extern "C"

// libresource.so: language-change notifications (C++ linkage).
namespace ResourceApi {
void SubscribeLanguageEvents(void (*handler)());
void UnsubscribeLanguageEvents(void (*handler)());
}  // namespace ResourceApi

#endif  // COMMON_RUNTIME_HOST_LIBRARIES_H_
