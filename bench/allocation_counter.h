// Counts the heap allocations of a benchmark program.
//
// allocation_counter.cc replaces the global operator new and delete (all the
// plain, array, nothrow and over-aligned forms) of the program that links
// it, so a program links it only when it wants every allocation counted. The
// in-memory units' pages are over-aligned allocations: a page counts as one
// allocation of its whole size, however many units it holds.
//
//   const Bench::AllocationSnapshot before = Bench::TakeAllocationSnapshot();
//   Por::UnitPtr unit = factory.CreateQWord(5);
//   const Bench::AllocationDelta cost = Bench::TakeAllocationSnapshot() - before;
//   // cost.allocations == 1
//
// Live bytes are counted with malloc_usable_size, which is what the heap
// really hands out (requests rounded up to its granule, without its 8-byte
// chunk header); requested bytes are the sizes passed to operator new.
//
// Counting is on from the start. A program that times code which must not
// pay for counting turns it off and back on around what it measures
// (ScopedAllocationCounting); operator new then only checks one flag.
//
// Thread policy: the counters are relaxed atomics updated with a load and a
// store, not a read-modify-write, so that counting does not slow the
// measured code with locked instructions. Counts are exact only while one
// thread allocates, which is how these benchmarks run.
#ifndef BENCH_ALLOCATION_COUNTER_H_
#define BENCH_ALLOCATION_COUNTER_H_

#include <cstdint>

namespace Bench {

struct AllocationDelta {
  int64_t allocations = 0;     // operator new calls
  int64_t deallocations = 0;   // operator delete calls with a non-null pointer
  int64_t requestedBytes = 0;  // sum of the sizes asked for
  int64_t liveBytes = 0;       // usable bytes allocated minus usable bytes freed

  // Allocations still alive: allocations minus deallocations.
  int64_t LiveAllocations() const { return allocations - deallocations; }
};

struct AllocationSnapshot {
  uint64_t allocations = 0;
  uint64_t deallocations = 0;
  uint64_t requestedBytes = 0;
  uint64_t allocatedUsableBytes = 0;
  uint64_t freedUsableBytes = 0;
};

// The counters since the program started (of the periods with counting on).
AllocationSnapshot TakeAllocationSnapshot();

// Turns counting on or off for the whole program.
void SetAllocationCounting(bool enabled);

// Counting on for its lifetime, off again afterwards.
class ScopedAllocationCounting {
 public:
  ScopedAllocationCounting() { SetAllocationCounting(true); }
  ~ScopedAllocationCounting() { SetAllocationCounting(false); }
  ScopedAllocationCounting(const ScopedAllocationCounting&) = delete;
  ScopedAllocationCounting& operator=(const ScopedAllocationCounting&) = delete;
};

AllocationDelta operator-(const AllocationSnapshot& after, const AllocationSnapshot& before);

}  // namespace Bench

#endif  // BENCH_ALLOCATION_COUNTER_H_
