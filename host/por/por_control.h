// Control of the libpor.so stand-in, for test hosts.
//
// GetPorViewUnitFactory hands out the host's own unit factory
// (host_unit_factory.h) unless a test host installed another here, or asked
// for no factory at all:
//
//   PorControl::SetUnitFactory(&factory);   // before starting the component
//   ...
//   PorControl::SetUnitFactory(nullptr);    // before `factory` goes away
//
//   PorControl::WithholdUnitFactory(true);  // a host without a factory
//
//   PorControl::RecycleUnitBlocks(false);   // every unit block from the heap
//
// Thread safety: may be called from any thread. An installed factory is not
// owned and must outlive every use of the pointer handed out.
#ifndef HOST_POR_POR_CONTROL_H_
#define HOST_POR_POR_CONTROL_H_

namespace Por::Construction {
class UnitFactory;
}  // namespace Por::Construction

namespace PorControl {

// Installs `factory` as the factory that GetPorViewUnitFactory hands out
// from now on; null goes back to the host's own factory. Not owned.
void SetUnitFactory(Por::Construction::UnitFactory* factory);

// While `withhold` is true, GetPorViewUnitFactory leaves the caller's
// pointer null, whatever is installed. Starts false.
void WithholdUnitFactory(bool withhold);

// While `recycle` is true (the start), the host's units reuse blocks that
// other threads freed (host_block_pool.h); false makes every block of a unit
// come from operator new and go back to operator delete, so that a test
// that fails each allocation in turn meets every one of them and counts the
// same live blocks after each run. Blocks already held for reuse stay held.
void RecycleUnitBlocks(bool recycle);

}  // namespace PorControl

#endif  // HOST_POR_POR_CONTROL_H_
