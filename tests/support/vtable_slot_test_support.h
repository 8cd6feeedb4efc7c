// For tests only: calls a virtual operation by its position in the table of
// virtual operations, the way a host built from the interface descriptions
// (and not from these headers) reaches it.
//
// Slots are counted from 1, as the interface comments count them: the
// destructor pair of an interface is slots 1 and 2, so the first operation
// after it is slot 3.
//
//   // FreePlugin is slot 3 of the PluginCleanup part.
//   Core::PluginCleanup* cleanup = &provider;
//   Common::Error freed = Testing::CallErrorSlot<uint32_t>(cleanup, 3, 1u);
//
// `object` must point at the part of the object whose table is meant (the
// address a pointer of that interface type holds). Results that g++ returns
// in registers (pointers, integers, bool, references) use CallSlot; a
// Common::Error uses CallErrorSlot, other class results CallMemoryResultSlot.
// A class argument that is not trivially copyable is passed as a pointer to
// it (the caller keeps and destroys it).
#ifndef TESTS_SUPPORT_VTABLE_SLOT_TEST_SUPPORT_H_
#define TESTS_SUPPORT_VTABLE_SLOT_TEST_SUPPORT_H_

#include <cstddef>
#include <new>
#include <utility>

namespace Common {
class Error;
}  // namespace Common

namespace Testing {

// The entry of `object`'s table at `slot` (counted from 1).
inline void* VtableEntry(const void* object, size_t slot) {
  void* const* table = *static_cast<void* const* const*>(object);
  return table[slot - 1];
}

template <class Result, class... Args>
Result CallSlot(const void* object, size_t slot, Args... args) {
  using Function = Result (*)(const void*, Args...);
  return reinterpret_cast<Function>(VtableEntry(object, slot))(object, args...);
}

// For results that g++ returns through a hidden result pointer (classes
// with a non-trivial copy or destructor: Common::Error, std::string): the
// pointer is passed first, `this` second.
template <class Result, class... Args>
Result CallMemoryResultSlot(const void* object, size_t slot, Args... args) {
  using Function = void (*)(Result*, const void*, Args...);
  alignas(Result) unsigned char storage[sizeof(Result)];
  auto* raw = reinterpret_cast<Result*>(storage);
  reinterpret_cast<Function>(VtableEntry(object, slot))(raw, object, args...);
  Result* result = std::launder(raw);
  Result value = std::move(*result);
  result->~Result();
  return value;
}

// The caller includes common/error.h; `Error` is a parameter only so that
// this header needs no project header.
template <class... Args, class Error = Common::Error>
Error CallErrorSlot(const void* object, size_t slot, Args... args) {
  return CallMemoryResultSlot<Error, Args...>(object, slot, args...);
}

}  // namespace Testing

#endif  // TESTS_SUPPORT_VTABLE_SLOT_TEST_SUPPORT_H_
