// Common::Tls: thread-local storage keys.
//
// A key names one pointer slot per thread; every thread starts with null in
// it. Keys are created without a destructor function: nothing runs at thread
// exit, so a value that owns memory must be freed by its thread before it
// exits, or it leaks. Deleting a key does not free any thread's value either.
//
//   Common::Tls::Key key = Common::Tls::Create();
//   if (key != Common::Tls::OUT_OF_INDEXES) {
//     Common::Tls::SetValue(key, &state);
//     ... Common::Tls::GetValue(key) ...
//     Common::Tls::Delete(key);
//   }
//
// Passing OUT_OF_INDEXES to Delete, GetValue or SetValue is reported by a
// safe assertion; the call then goes ahead and fails (null / false).
//
// All functions may be called from any thread; a value is seen only by the
// thread that set it.
#ifndef COMMON_UNIX_TLS_UNIX_H_
#define COMMON_UNIX_TLS_UNIX_H_

#include <cstdint>

namespace Common::Tls {

using Key = int32_t;

// No key: what Create returns when no key is left.
inline constexpr Key OUT_OF_INDEXES = -1;

// A new key, or OUT_OF_INDEXES when none can be created.
Key Create();
// Deletes `key`; true on success.
bool Delete(Key key);
// The calling thread's value for `key`; null if it set none.
void* GetValue(Key key);
// Sets the calling thread's value for `key`; true on success.
bool SetValue(Key key, void* value);

}  // namespace Common::Tls

#endif  // COMMON_UNIX_TLS_UNIX_H_
