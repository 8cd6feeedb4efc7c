// Common::Buffer and Common::DynamicBuffer: a growing byte buffer.
//
// The error serializer writes into a Buffer; DynamicBuffer keeps the bytes in
// one heap array that grows by half of its capacity (or to the size needed,
// whichever is larger), so appending n bytes costs amortised O(n).
//
//   Common::DynamicBuffer buffer;
//   buffer.Append(&version, 1);
//   buffer.Append(nullptr, 4);          // four zero bytes, patched later
//   buffer.WriteAt(1, &length, 4);
//   size_t size = 0;
//   std::unique_ptr<uint8_t[]> bytes = buffer.Take(&size);
//
// Not for general use: both types are private to the library. A buffer is
// not thread-safe; it belongs to one thread at a time.
#ifndef COMMON_BUFFER_H_
#define COMMON_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/non_copyable.h"

namespace Common {

class Buffer {
 public:
  // Appends `count` bytes from `bytes`, or `count` zero bytes when `bytes` is
  // null. Returns true; throws std::bad_alloc when the buffer cannot grow.
  virtual bool Append(const void* bytes, size_t count) = 0;
  // Overwrites `count` bytes at `offset` with `bytes`, to patch a record
  // written earlier. The range must lie within the bytes appended so far;
  // otherwise nothing is written and false is returned.
  virtual bool WriteAt(size_t offset, const void* bytes, size_t count) = 0;
  // The number of bytes appended so far.
  virtual size_t GetSize() const = 0;
  virtual ~Buffer() = default;
};

class DynamicBuffer : public Buffer, private NonCopyable {
 public:
  // An empty buffer that allocates `initialCapacity` bytes at once (none by
  // default). Throws std::bad_alloc.
  explicit DynamicBuffer(size_t initialCapacity = 0);

  // Growth: when `size` + `count` exceeds the capacity, a new array of the
  // larger of `size` + `count` and capacity + capacity / 2 bytes replaces
  // the old one. A capacity of 100 holding 90 bytes becomes 150 for 20 more
  // bytes and 200 for 110 more.
  bool Append(const void* bytes, size_t count) override;
  bool WriteAt(size_t offset, const void* bytes, size_t count) override;
  size_t GetSize() const override { return static_cast<size_t>(size); }
  // Frees the array unless it was taken.
  ~DynamicBuffer() override;

  // The size of the array; for tests and diagnostics.
  size_t GetCapacity() const { return static_cast<size_t>(capacity); }
  // The bytes written so far (null when nothing was ever allocated). Valid
  // until the next Append or Take.
  const uint8_t* GetData() const { return data; }

  // Hands the array and its size (`*size`, which must not be null) to the
  // caller and leaves the buffer empty. The array may be null when nothing
  // was appended; the caller frees it (the unique_ptr uses delete[]).
  std::unique_ptr<uint8_t[]> Take(size_t* size);

 private:
  uint8_t* data = nullptr;  // new[]-allocated, `capacity` bytes
  uint64_t size = 0;        // bytes written
  uint64_t capacity = 0;    // bytes allocated
};

}  // namespace Common

#endif  // COMMON_BUFFER_H_
