// HostServices::MachineManagerService: the host's machine manager (service
// 145), offering MachineManagement::MachineManager.
//
//   HostServices::MachineManagerService machines(configuredGuid);  // reads /etc/machine-id
//   Common::Guid id{};
//   machines.GetMachineID(id);          // the machine-id, else configuredGuid
//   machines.FailWith(error);           // from now on GetMachineID returns `error`
//
// The identity is read once, at construction: the 32 hexadecimal digits of
// the machine-id file (systemd's format: one line, lower-case, no dashes)
// read as the text of a GUID without its dashes, so
// "0123456789abcdef0123456789abcdef" gives 01234567-89AB-CDEF-0123-
// 456789ABCDEF. A missing, unreadable or malformed file gives the configured
// GUID.
//
// Thread safety: GetMachineID and FailWith may be called from any thread.
#ifndef HOST_SERVICES_MACHINE_MANAGER_SERVICE_H_
#define HOST_SERVICES_MACHINE_MANAGER_SERVICE_H_

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/guid.h"
#include "common/runtime/machine_manager.h"
#include "host/services/service_component.h"

namespace HostServices {

inline constexpr char kMachineIdPath[] = "/etc/machine-id";

// The GUID that `text` (the contents of a machine-id file) names: exactly 32
// hexadecimal digits of either case, optionally followed by one line feed.
// Anything else gives nothing.
std::optional<Common::Guid> ParseMachineId(std::string_view text);

// The GUID of the machine-id file at `path`, or nothing when the file cannot
// be read or is malformed. Reads at most a few dozen bytes.
std::optional<Common::Guid> ReadMachineIdFile(const std::string& path);

// Where the identity came from.
enum class MachineIdSource { kMachineIdFile, kConfigured };

class MachineManagerService final : public ServiceComponent,
                                    public MachineManagement::MachineManager {
 public:
  // Reads the identity from `path`, falling back to `configured`.
  explicit MachineManagerService(const Common::Guid& configured,
                                 const std::string& path = kMachineIdPath);

  // Writes the identity into `id`, or returns the failure set by FailWith
  // (leaving `id` as it is).
  Common::Error GetMachineID(Common::Guid& id) override;

  // From now on GetMachineID returns `failure`; Success makes it work again.
  void FailWith(const Common::Error& failure);

  const Common::Guid& Identity() const { return identity_; }
  MachineIdSource Source() const { return source_; }

 private:
  Common::Guid identity_;
  MachineIdSource source_;
  std::mutex mutex_;
  Common::Error failure_;  // guarded by mutex_
};

}  // namespace HostServices

#endif  // HOST_SERVICES_MACHINE_MANAGER_SERVICE_H_
