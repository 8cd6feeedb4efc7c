// MachineManagement::MachineManager: the host service (number 145) that
// knows the identity of this machine.
//
//   auto* machines = static_cast<MachineManagement::MachineManager*>(
//       registry->GetComponent(Runtime::kMachineManagerService)
//           ->CastByName(MachineManagement::kMachineManagerKey));
//   Common::Guid machine{};
//   Common::Error read = machines.GetMachineID(machine);
//
// (The add-on looks it up with Runtime::GetService, service_lookup.h, which
// checks each step.) The host implements it; the add-on only calls it. Table of virtual
// operations: destructor, deleting destructor, GetMachineID.
//
// Part of the host contract (cmake/HostContract.cmake): fixed layout.
#ifndef COMMON_RUNTIME_MACHINE_MANAGER_H_
#define COMMON_RUNTIME_MACHINE_MANAGER_H_

#include "common/error.h"
#include "common/guid.h"
#include "common/non_copyable.h"

namespace MachineManagement {

// The platform type-name string of MachineManagement::MachineManager*.
inline constexpr char kMachineManagerKey[] = "PN17MachineManagement14MachineManagerE";

class MachineManager : private Common::NonCopyable {
 public:
  virtual ~MachineManager() = default;

  // Writes the machine's 16-byte GUID into `id` (which the caller zero-fills
  // first) and returns Success, or returns the failure.
  virtual Common::Error GetMachineID(Common::GuidTemplate<Common::LittleEndian>& id) = 0;
};

}  // namespace MachineManagement

#endif  // COMMON_RUNTIME_MACHINE_MANAGER_H_
