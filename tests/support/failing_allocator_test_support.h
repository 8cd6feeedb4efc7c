// A heap for test programs that counts every allocation and can fail one of
// them on purpose.
//
// Linking failing_allocator_test_support.cc replaces the program's global
// operator new and delete (every form: plain, array, nothrow, sized and
// over-aligned) and the C heap functions (malloc, calloc, realloc, free,
// aligned_alloc, posix_memalign, memalign, valloc, pvalloc). Shared
// libraries loaded into the program, the add-on opened with dlopen among
// them, bind to these definitions as well, and so does the C library when it
// allocates for its own functions (backtrace_symbols, fopen). Blocks still
// come from the real heap, or from the sanitizer's heap in sanitizer builds,
// so AddressSanitizer and LeakSanitizer keep watching them.
//
//   Testing::FailAllocation(3);          // the third allocation from now fails
//   RunTheOperation();                       // operator new throws std::bad_alloc,
//                                            // malloc returns null
//   bool hit = Testing::StopFailingAllocations();   // whether it happened
//
// Only one allocation fails per FailAllocation: the ones after it succeed
// again (FailAllocations fails a run of them). Never link this into the
// add-on or a library: it is for test programs only.
//
// Thread policy: allocations are counted and failed on every thread of the
// process; the counters are atomic. The failure goes to whichever thread
// makes the N-th allocation, so arm it only around code whose allocations
// happen in a known order (one thread, or threads that are joined).
#ifndef TESTS_SUPPORT_FAILING_ALLOCATOR_TEST_SUPPORT_H_
#define TESTS_SUPPORT_FAILING_ALLOCATOR_TEST_SUPPORT_H_

#include <cstdint>

namespace Testing {

// Makes the `n`-th allocation from now fail (1: the next one); 0 disarms. An
// armed failure that has not struck yet is replaced.
void FailAllocation(uint64_t n);

// Makes the `n`-th allocation from now and the `count` - 1 after it fail, on
// whichever threads they come: a failure path that itself runs short of
// memory. FailAllocations(n, 1) is FailAllocation(n).
void FailAllocations(uint64_t n, uint64_t count);

// Disarms the failure (the rest of a failing run included) and returns
// whether the armed one struck.
bool StopFailingAllocations();

// Allocations made since the program started (failed ones not counted).
uint64_t AllocationCount();

// Blocks allocated and not yet freed, counted from the program's start. Its
// difference between two moments is what was allocated meanwhile and is
// still alive.
int64_t LiveAllocations();

// Allocations refused on purpose since the program started.
uint64_t InjectedFailureCount();

// From now on, counts apart the allocations that code of the loaded object
// (the program or a shared library) holding `address` makes itself: those
// whose call of operator new or malloc returns into that object. Code of
// other objects that allocates for it (a host library's factory) is not
// counted. Call before the allocations to count, with no other thread
// allocating.
void WatchAllocationsOfObjectAt(const void* address);

// Allocations counted by WatchAllocationsOfObjectAt since it was called.
uint64_t WatchedAllocationCount();

}  // namespace Testing

#endif  // TESTS_SUPPORT_FAILING_ALLOCATOR_TEST_SUPPORT_H_
