#include "common/unix/tls_unix.h"

#include <pthread.h>

#include "common/safe_assert.h"

// What this asks of pthreads: keys created without a destructor function, so
// nothing of ours runs at thread exit. A pthread key is a small unsigned index
// (below PTHREAD_KEYS_MAX), so it always fits the 32-bit signed Key and never
// equals OUT_OF_INDEXES. The POSIX functions are called even for
// OUT_OF_INDEXES after the assertion: glibc rejects that index (EINVAL, or a
// null value) without touching memory.

namespace Common::Tls {
namespace {

constexpr char kFile[] = "common/unix/tls_unix";
constexpr char kValidKey[] = "key != Common::Tls::OUT_OF_INDEXES";

pthread_key_t ToPthread(Key key) { return static_cast<pthread_key_t>(key); }

}  // namespace

Key Create() {
  pthread_key_t key;
  if (pthread_key_create(&key, nullptr) != 0) return OUT_OF_INDEXES;
  return static_cast<Key>(key);
}

bool Delete(Key key) {
  if (key == OUT_OF_INDEXES) SafeAssert(kValidKey, kFile, 29);
  return pthread_key_delete(ToPthread(key)) == 0;
}

void* GetValue(Key key) {
  if (key == OUT_OF_INDEXES) SafeAssert(kValidKey, kFile, 35);
  return pthread_getspecific(ToPthread(key));
}

bool SetValue(Key key, void* value) {
  if (key == OUT_OF_INDEXES) SafeAssert(kValidKey, kFile, 41);
  return pthread_setspecific(ToPthread(key), value) == 0;
}

}  // namespace Common::Tls
