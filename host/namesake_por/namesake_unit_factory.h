// libnamesake_por.so: a host unit factory whose classes bear the names of
// the add-on's in-memory classes (Por::Object<Por::ScalarValueHolder<...>>,
// Por::PropertyHolder, Por::Construction::InMemoryUnitFactory, ...) with
// other layouts: every holder starts with decoy words, a qword is stored
// inverted, a property keeps its unit before its name. A fast path that
// took these units for the add-on's own (by their type names, say) would
// read the decoys and give wrong answers; one that recognises its own units
// exactly sends them through their interfaces.
//
// It offers nil, qword, string, array and composite units and properties;
// the other creations, traits and the Modification-layer copies throw
// std::logic_error. Its traits sets are always empty.
//
// Thread safety: stateless; units as the value-tree rules say.
#ifndef HOST_NAMESAKE_POR_NAMESAKE_UNIT_FACTORY_H_
#define HOST_NAMESAKE_POR_NAMESAKE_UNIT_FACTORY_H_

#include "common/por/unit_factory.h"

// The factory (one process-wide instance).
extern "C" __attribute__((visibility("default"))) Por::Construction::UnitFactory*
GetNamesakeUnitFactory();

#endif  // HOST_NAMESAKE_POR_NAMESAKE_UNIT_FACTORY_H_
