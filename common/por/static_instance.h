// Por::Util::StaticInstance: a process-wide unit made on first use, without
// a lock.
//
// Each class that has a default unit (operation definitions, for example)
// owns one StaticInstance with a creator function. The first GetInstance call
// runs the creator and installs its unit; every later call returns that same
// unit until the library is unloaded.
//
//   Por::UnitPtr MakeDefault();                       // builds the default unit
//   constinit Por::Util::StaticInstance kDefault(&MakeDefault);
//   const Por::Construction::Unit* unit = Por::Util::GetInstance(kDefault);
//
// Threading: GetInstance is lock-free and may be called from any thread. When
// several threads find the instance absent at once, each runs the creator;
// one unit is installed and the others are destroyed, so the creator must
// tolerate running more than once (it builds a unit and has no other side
// effects). The installed unit is shared read-only: callers must not change
// it.
#ifndef COMMON_POR_STATIC_INSTANCE_H_
#define COMMON_POR_STATIC_INSTANCE_H_

#include <atomic>

#include "common/non_copyable.h"
#include "common/por/unit_fwd.h"

namespace Por::Util {

class StaticInstance;

// Returns the installed unit of `instance`, creating and installing it first
// when there is none. Returns null only when the creator returned an empty
// handle (which is then installed as "no unit", and the creator is called
// again next time). A creator that throws passes its exception on and
// installs nothing.
const Construction::Unit* GetInstance(StaticInstance& instance);

class StaticInstance : private Common::NonCopyable {
 public:
  // Makes the unit; called by GetInstance, possibly on several threads at
  // once and more than once in a race.
  using Creator = UnitPtr (*)();

  // `creator` must not be null. Constant-initialisable, so instances at
  // namespace scope are ready before any dynamic initialisation runs.
  explicit constexpr StaticInstance(Creator creator) noexcept : creator_(creator) {}

  // Destroys the installed unit. Runs at library unload, when no other
  // thread uses the instance.
  ~StaticInstance();

 private:
  friend const Construction::Unit* GetInstance(StaticInstance& instance);

  Creator creator_;
  // Null until the first successful installation; never changes after it.
  std::atomic<Construction::Unit*> instance_{nullptr};
};

}  // namespace Por::Util

#endif  // COMMON_POR_STATIC_INSTANCE_H_
