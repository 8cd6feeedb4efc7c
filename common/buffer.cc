// The growing byte buffer.
#include "common/buffer.h"

#include <cstring>
#include <new>

namespace Common {

DynamicBuffer::DynamicBuffer(size_t initialCapacity) {
  // Without an allocation `data` stays null, which GetData and Take then report for an unused
  // buffer.
  if (initialCapacity == 0) return;
  data = new uint8_t[initialCapacity];
  capacity = initialCapacity;
}

DynamicBuffer::~DynamicBuffer() { delete[] data; }

bool DynamicBuffer::Append(const void* bytes, size_t count) {
  // Checked by subtraction because size + count could wrap round to a small number and pass for a
  // fit.
  if (count > SIZE_MAX - size) throw std::bad_alloc();
  const uint64_t needed = size + count;
  if (needed > capacity) {
    const uint64_t grown = capacity + capacity / 2;
    // Growth by half does nothing for tiny arrays (1 + 1 / 2 is 1), so there the needed size wins.
    const uint64_t newCapacity = needed > grown ? needed : grown;
    // Allocated before the old array is freed: if new throws, the buffer keeps its bytes and size.
    auto* grownData = new uint8_t[newCapacity];
    if (size != 0) std::memcpy(grownData, data, size);
    delete[] data;
    data = grownData;
    capacity = newCapacity;
  }
  if (count != 0) {
    if (bytes == nullptr) {
      std::memset(data + size, 0, count);
    } else {
      std::memcpy(data + size, bytes, count);
    }
  }
  size = needed;
  return true;
}

bool DynamicBuffer::WriteAt(size_t offset, const void* bytes, size_t count) {
  // The offset is tested first, so size - offset cannot wrap.
  if (offset > size || count > size - offset) return false;
  if (count != 0) std::memcpy(data + offset, bytes, count);
  return true;
}

std::unique_ptr<uint8_t[]> DynamicBuffer::Take(size_t* takenSize) {
  std::unique_ptr<uint8_t[]> taken(data);
  *takenSize = static_cast<size_t>(size);
  data = nullptr;
  size = 0;
  capacity = 0;
  return taken;
}

}  // namespace Common
