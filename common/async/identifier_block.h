// Process-wide identifier counters that hand their values out to threads in
// blocks, so that taking an identifier costs no shared write.
//
// A counter holds the last identifier given to any block. A thread takes its
// identifiers from a block of kIdentifierBlockSize consecutive values that it
// owns (a thread-local IdentifierBlock); only when the block is used up does
// it take the next block from the counter, with one atomic addition. So:
// - identifiers are unique: every value belongs to one block, and every
//   block to one thread;
// - the first identifier of a fresh process is 1, given to the first thread
//   that asks;
// - identifiers taken one after another on one thread are consecutive within
//   its block; a new block starts wherever the counter stands, so they are
//   not consecutive across blocks, nor ordered between threads. Nothing may
//   rely on the order of identifiers: they name, they do not sequence.
// The values of a block that its thread did not use before it ended are
// never handed out (64 bits leave room for that).
//
//   constinit std::atomic<uint64_t> lastId{0};
//   constinit thread_local Async::Detail::IdentifierBlock idBlock;
//   uint64_t id = Async::Detail::TakeIdentifier(lastId, idBlock);
//
// Thread safety: the counter is shared and atomic; each block belongs to its
// thread.
#ifndef COMMON_ASYNC_IDENTIFIER_BLOCK_H_
#define COMMON_ASYNC_IDENTIFIER_BLOCK_H_

#include <atomic>
#include <cstdint>

namespace Async::Detail {

inline constexpr uint64_t kIdentifierBlockSize = 64;

// The identifiers a thread may still hand out: [next, end). Empty at first.
struct IdentifierBlock {
  uint64_t next = 0;
  uint64_t end = 0;
};

// Returns the next identifier of `block`, taking a fresh block from
// `counter` first when it is used up.
inline uint64_t TakeIdentifier(std::atomic<uint64_t>& counter, IdentifierBlock& block) noexcept {
  if (block.next == block.end) [[unlikely]] {
    // Relaxed: an identifier only has to be unique; it orders nothing.
    block.next = counter.fetch_add(kIdentifierBlockSize, std::memory_order_relaxed) + 1;
    block.end = block.next + kIdentifierBlockSize;
  }
  return block.next++;
}

}  // namespace Async::Detail

#endif  // COMMON_ASYNC_IDENTIFIER_BLOCK_H_
