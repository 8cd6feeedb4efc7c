// Stack dumps: the current thread's call stack as formatted text lines.
//
// StackDump walks the stack and passes one formatted line per frame to a
// sink; LogStack traces the stack at level 2. Used by the safe assertions and
// by the stack logging of value-tree type errors.
//
//   bool Print(uint32_t index, const char* line, void*) {
//     std::printf("%u %s\n", index, line);
//     return true;   // false stops the walk
//   }
//   Common::StackDump({32, &Print, nullptr});
//
// Each line has the form
//   "<module, 30 wide> ( <demangled function, 40 wide>  + <offset, 6 wide>) <rest>"
// for a symbol line of the form module(function+offset) rest, and is the raw
// symbol line padded to 40 characters otherwise. Lines are at most 4095 bytes.
// Frame 0 is StackDump's own caller chain as backtrace reports it (StackDump
// itself, or a function inlined into it), so callers skip the frames they
// know to be their own.
//
// Cost: backtrace, symbol lookup and demangling; meant for failures, not hot
// paths. May be called from any thread; it allocates. When memory runs out
// it passes fewer frames (none when the symbol lines cannot be had), or
// throws std::bad_alloc (from formatting a frame or from the sink), without
// leaking what it allocated.
#ifndef COMMON_STACK_DUMP_H_
#define COMMON_STACK_DUMP_H_

#include <cstdint>

namespace Common {

// Receives frame `index` and its formatted `line` (valid only during the
// call); returns whether to go on with the next frame.
using StackLineSink = bool (*)(uint32_t index, const char* line, void* context);

struct StackWalkRequest {
  uint32_t maxFrames;  // at most this many frames are collected
  StackLineSink sink;  // not null
  void* context;       // passed to `sink` unchanged
};

// Collects up to request.maxFrames return addresses of the current thread and
// passes each formatted frame, from index 0, to request.sink until it returns
// false. Does nothing when no frame can be collected or symbolised.
void StackDump(const StackWalkRequest& request);

// Traces at level 2, module 0, case 0 the text "Stack logging from '<name>'"
// (`name` is UTF-8, not null), then one record "Stack frame <i>: '<line>'"
// for each of up to 32 frames.
void LogStack(const char* name);

}  // namespace Common

#endif  // COMMON_STACK_DUMP_H_
