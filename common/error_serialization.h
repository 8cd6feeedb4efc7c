// Writing an error chain into bytes and reading it back.
//
// The value-tree library stores a failure inside a unit as a deep copy: it
// serializes the error and restores the bytes into a new chain whose nodes
// own all their texts and answer their named parameters themselves, however
// the nodes of the first chain were made (by this library or by the host).
//
//   Common::SerializedError bytes = Common::SerializeError(error);
//   Common::Error copy = Common::RestoreError(bytes.data.get(), bytes.size);
//
// Serialized form (integers little-endian, no alignment): the version byte 1,
// then for each node from the first along the cause links
//   code (4 bytes, never 0), line-tag code (8 bytes),
//   message as UTF-8 with a terminating zero (a lone zero byte for none),
//   parameter records: name (UTF-8, zero-terminated, not empty), a type byte
//     'A' or 'W' followed by zero-terminated UTF-8 text, or 'N' followed by
//     an 8-byte integer,
//   a zero byte ending the node.
// The records are the node's own parameters in the order of its name list
// (each as 'A' when the narrow lookup answers, else 'W' when the UTF-16
// lookup answers, else 'N'), then "$file" and "$func" ('A', when set) and
// "$line" ('N', when not 0) of its line tag. Success is the version byte
// alone.
//
// Restored nodes take their line-tag texts from the string pool
// (common/string_pool.h) and keep message, parameter names and values inline
// in one allocation.
//
// Thread safety: both functions may be called from any thread.
#ifndef COMMON_ERROR_SERIALIZATION_H_
#define COMMON_ERROR_SERIALIZATION_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/error.h"

namespace Common {

struct SerializedError {
  std::unique_ptr<uint8_t[]> data;
  size_t size;
};

// Returns the serialized form of `error` (see above). Throws std::bad_alloc
// when memory runs out.
SerializedError SerializeError(const Error& error);

// Returns the error that `bytes` (`count` of them) describe. Reads nothing
// outside [bytes, bytes + count) and never fails on malformed input: bytes
// that are too short (12 or fewer), of another version or with a first code
// of 0 give Success, and a node that is truncated or malformed is dropped
// together with everything after it, so the result holds the nodes restored
// before it. A node too large for a record (its size would not fit the 32-bit
// size field) restores as the out-of-memory node (code 0xFFF2), as making an
// error with an overlong text does, and ends the chain: a failure never
// restores as Success. Parameter names need not be unique; a lookup answers the first
// record of that name. `bytes` may be null only when `count` is 0. Throws
// std::bad_alloc when memory runs out.
Error RestoreError(const uint8_t* bytes, size_t count);

// Returns a self-contained deep copy of `error`: the restored form of its
// serialized bytes, except that each node of the copy answers the
// parameter-name list of the node it copies exactly as that node answers it.
//
// Why: the serialized form keeps the names but not how the list was
// written, and error comparison (Por::Util::CompareErrors) reads the list
// text itself. A list may be null or empty, and its last name may or may
// not be followed by a comma; a name without a comma after it takes no part
// in comparison. No single restored form serves every source: the names
// joined without a trailing comma (what RestoreError answers) equal this
// library's "$module" and every list written the same way, but a copy of a
// host's "a,b," would compare one name short. Keeping the source's list text
// makes the copy equal to its source under comparison and equality for every
// form. Success is returned as it is. Throws std::bad_alloc when memory runs
// out; a node too large for a record becomes the out-of-memory node, as in
// RestoreError.
Error CopyError(const Error& error);

namespace Detail {
// Restored nodes larger than `limit` bytes are refused as too large (0: the
// real limit, UINT32_MAX). Tests only: it lets small inputs reach the limit.
void SetRestoredNodeSizeLimitForTesting(uint64_t limit);
}  // namespace Detail

}  // namespace Common

#endif  // COMMON_ERROR_SERIALIZATION_H_
