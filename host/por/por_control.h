// Control of the libpor.so stand-in, for test hosts.
//
// The stand-in hands out the value-tree unit factory that a test host
// installs here; until one is installed, GetPorViewUnitFactory leaves the
// caller's pointer null.
//
//   PorControl::SetUnitFactory(&factory);   // before starting the component
//   ...
//   PorControl::SetUnitFactory(nullptr);    // before `factory` goes away
//
// Thread safety: may be called from any thread. The factory is not owned and
// must outlive every use of the pointer handed out.
#ifndef HOST_POR_POR_CONTROL_H_
#define HOST_POR_POR_CONTROL_H_

namespace Por::Construction {
class UnitFactory;
}  // namespace Por::Construction

namespace PorControl {

// Installs `factory` (may be null, which removes it) as the factory that
// GetPorViewUnitFactory hands out from now on. Not owned.
void SetUnitFactory(Por::Construction::UnitFactory* factory);

}  // namespace PorControl

#endif  // HOST_POR_POR_CONTROL_H_
