// Per-thread slots: state spread so that threads doing the same thing at
// once do not all write one cache line.
//
//   struct alignas(Common::kNoFalseSharing) Slot { std::atomic<uint64_t> count{0}; };
//   Slot slots[Common::kThreadSlots];
//   slots[Common::ThreadSlot()].count.fetch_add(1);   // this thread's line only
//
// A thread takes its slot the first time it asks (slots are handed out in
// turn, kThreadSlots of them; threads beyond that share) and keeps it for
// its lifetime, so that one thread always counts in the same place and the
// work of one thread stays in the order it did it.
//
// kNoFalseSharing is the alignment (and so the smallest size) of a slot: two
// cache lines, 128 bytes. A line is 64 bytes on the processors this runs on,
// but their adjacent-line prefetcher fetches lines in aligned pairs, so two
// threads writing neighbouring lines of one pair still take the pair from
// each other. (std::hardware_destructive_interference_size says 64 and
// warns when used in headers; the figure is fixed here instead.)
//
// Thread safety: ThreadSlot may be called from any thread; taking a slot is
// one relaxed shared increment per thread, none per call.
#ifndef COMMON_UNIX_THREAD_SLOT_H_
#define COMMON_UNIX_THREAD_SLOT_H_

#include <cstddef>

namespace Common {

inline constexpr size_t kNoFalseSharing = 128;
inline constexpr size_t kThreadSlots = 64;

// The slot of the calling thread, below kThreadSlots.
size_t ThreadSlot() noexcept;

}  // namespace Common

#endif  // COMMON_UNIX_THREAD_SLOT_H_
