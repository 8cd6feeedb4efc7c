// The process-wide string pool.
#include "common/string_pool.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

#include "common/unix/mutex_unix.h"

namespace Common {
namespace {

struct CStringLess {
  using is_transparent = void;
  bool operator()(const std::unique_ptr<char[]>& a, const std::unique_ptr<char[]>& b) const {
    return std::strcmp(a.get(), b.get()) < 0;
  }
  bool operator()(const std::unique_ptr<char[]>& a, const char* b) const {
    return std::strcmp(a.get(), b) < 0;
  }
  bool operator()(const char* a, const std::unique_ptr<char[]>& b) const {
    return std::strcmp(a, b.get()) < 0;
  }
};

// The pool and its mutex. The set is made on first use and destroyed, with
// its strings, when the library is unloaded; line-tag texts of restored
// nodes must not be read after that.
constinit Mutex poolMutex;
std::set<std::unique_ptr<char[]>, CStringLess>& Pool() {
  static std::set<std::unique_ptr<char[]>, CStringLess> pool;  // Guarded by poolMutex.
  return pool;
}

}  // namespace

const char* InternString(std::string_view text) {
  // Up to the first zero, so the pooled copy is the C string it compares as.
  const size_t length = std::min(text.size(), text.find('\0'));
  auto copy = std::make_unique<char[]>(length + 1);
  if (length != 0) std::memcpy(copy.get(), text.data(), length);
  copy[length] = '\0';

  MutexLock lock(poolMutex);
  auto& pool = Pool();
  auto found = pool.find(copy.get());
  if (found != pool.end()) return found->get();
  return pool.insert(std::move(copy)).first->get();
}

}  // namespace Common
