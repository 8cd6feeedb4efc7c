#include "common/unix/mutex_unix.h"

#include <pthread.h>

#include "common/safe_assert.h"

// What this asks of pthreads: a mutex of the recursive kind, set by glibc's
// static initialiser (PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP), so that no
// attribute object and no initialisation call is needed and a static Mutex
// works before constructors run. A recursive mutex checks its owner, so
// unlocking it from a thread that does not hold it fails with EPERM instead
// of corrupting it; that failure is what the assertion below reports.

namespace Common {
namespace {

constexpr char kFile[] = "common/unix/mutex_unix";

}  // namespace

Mutex::~Mutex() { pthread_mutex_destroy(&mutex_); }

void Mutex::Lock() noexcept { pthread_mutex_lock(&mutex_); }

void Mutex::Unlock() noexcept {
  const int ret = pthread_mutex_unlock(&mutex_);
  if (ret != 0) SafeAssert("ret == 0 && \"Probably unlock from non-owner thread!\"", kFile, 51);
}

}  // namespace Common
