// The library's entry point, LoadAddons, the one function it exports.
//
// The host loads the library and calls LoadAddons once, on its loading
// thread, with its AddonHost. LoadAddons runs the loading triggers of the
// addon controller, then offers the add-on "CounterServiceAddon" (revision
// 1) through AddonHost::AddAddon. An add-on that the host does not take is
// destroyed before LoadAddons returns. Nothing is reported to the host:
// failures (Common::Error, std::bad_alloc) leave the call as exceptions.
// Calling it again offers a new add-on.
#ifndef STATISTICS_COUNTER_SERVICE_ADDON_ENTRY_H_
#define STATISTICS_COUNTER_SERVICE_ADDON_ENTRY_H_

#include "common/non_copyable.h"

class AddonHost;

namespace Core {

// Builds the library's add-on and hands it to the host. Lives on the stack
// of LoadAddons for the duration of the call.
class Module : private Common::NonCopyable {
 public:
  Module() = default;
  virtual ~Module() = default;

  // Offers a new "CounterServiceAddon" to `host`; destroys it when the host
  // leaves it in the pointer.
  void RegisterAddons(AddonHost& host);
};

}  // namespace Core

extern "C" [[gnu::visibility("default")]] void LoadAddons(AddonHost* host);

#endif  // STATISTICS_COUNTER_SERVICE_ADDON_ENTRY_H_
