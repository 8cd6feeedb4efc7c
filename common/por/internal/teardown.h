// Por::Detail::DestroyParts: how the in-memory containers destroy what they
// own, so that destroying a tree takes bounded stack at any depth.
//
// Private to the holders' sources. Destroying a unit destroys its container
// holder, which destroys its elements, properties or traits, which destroy
// their units: one round of destructors per level of the tree. The first 64
// levels are destroyed so, in order. Below that, the container at level 64
// opens a teardown list for its thread: every container destroyed while the
// list is open hands its parts to the list instead of destroying them, and
// the container that opened the list destroys the parts from it, one at a
// time, until it is empty. A tree of any depth is thus destroyed with the
// stack of 64 levels; the parts below level 64 go in depth-first order
// rather than in container order.
//
// Units of other implementations (the host's) destroy their parts their own
// way; parts of ours below them still use the list.
//
// The list grows with realloc; when memory for it runs out, a part is
// destroyed at once instead, as without the list. Nothing here throws.
//
// Thread safety: the list belongs to the thread that destroys; each thread
// has its own.
#ifndef COMMON_POR_INTERNAL_TEARDOWN_H_
#define COMMON_POR_INTERNAL_TEARDOWN_H_

#include <vector>

#include "common/por/unit_fwd.h"

namespace Por::Detail {

// Destroys every part held by `parts` (leaving it empty), inline or through
// the thread's teardown list as described above.
void DestroyParts(std::vector<UnitPtr>& parts) noexcept;
void DestroyParts(std::vector<PropertyPtr>& parts) noexcept;
void DestroyParts(std::vector<TraitPtr>& parts) noexcept;

}  // namespace Por::Detail

#endif  // COMMON_POR_INTERNAL_TEARDOWN_H_
