// Stand-in for the host's value-tree library, libpor.so.
//
// It owns the type identity of Common::Error: DummyVirtualMethod is the key
// function of the class, so its vtable and type information are emitted here
// and every module that throws or catches Common::Error uses this one.
#include "common/error.h"

namespace Common {

void Error::DummyVirtualMethod() {}

}  // namespace Common
