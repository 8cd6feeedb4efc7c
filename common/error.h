// Common::Error: the library's error value.
//
// An Error is a 16-byte handle (vptr + node pointer) to a shared, immutable,
// reference-counted chain of error nodes. A null node is success and costs
// nothing; a failure shares one node, so copying an Error is one atomic
// increment. Each node carries a 32-bit code (module in the upper 16 bits,
// case in the lower 16), the line tag of the place that made it, an optional
// message, and the node of the error that caused it.
//
// Nodes cross the boundary to the host: the host's services return errors
// whose nodes it made, and the host reads and releases ours. Each node
// therefore carries its own table of operations (ErrorNodeOps), and is always
// freed and copied by the code of the module that made it. The record layout
// below is binding for both sides.
//
// Inside a layer, failures are thrown as Error objects by value and caught by
// `const Common::Error&`; operations that the host or the async framework
// calls catch them and return them as values. Wrapping keeps the lower error:
//
//   Common::Error error(0x024F0001, text, kGetMachineIdTag);
//   error.SetCause(returned);   // `returned` stays shared, unchanged
//   throw error;
//
// Thread safety: Error values may be copied and released on any thread; the
// count is atomic and node contents are read-only once shared. A single Error
// object is not safe for concurrent mutation (assignment, SetCause).
//
// Part of the host contract (cmake/HostContract.cmake): fixed layout.
#ifndef COMMON_ERROR_H_
#define COMMON_ERROR_H_

#include <cstddef>
#include <cstdint>

#include "common/line_tag.h"
#include "common/string.h"

namespace Common {

struct ErrorNode;

// The operations table at offset 24 of every error node. Every operation takes
// the node first; parameter names are narrow and zero-terminated.
struct ErrorNodeOps {
  // Frees the record.
  void (*Destroy)(ErrorNode* node);
  // Copies the record into a new block with count 1 and no cause; null when
  // it cannot allocate.
  ErrorNode* (*Clone)(const ErrorNode* node);
  // Replaces `out` with the message as UTF-16; empty when there is none.
  void (*GetMessage)(const ErrorNode* node, String& out);
  // Named parameters: 0 / null when the node does not answer `name`.
  int64_t (*GetIntegerParameter)(const ErrorNode* node, const char* name);
  const char* (*GetNarrowParameter)(const ErrorNode* node, const char* name);
  const char16_t* (*GetWideParameter)(const ErrorNode* node, const char* name);
  // Comma-separated names of the parameters the node answers.
  const char* (*GetParameterNames)(const ErrorNode* node);
};

// The fixed part of every error node, 72 bytes. A plain node ends here; the
// other kinds continue with ErrorNodeWithMessage's `message` at offset 72.
struct ErrorNode {
  uint64_t count;  // changed only through std::atomic_ref
  uint32_t code;   // never 0 in a node
  uint32_t reserved0;
  ErrorNode* next;  // node of the cause, or null
  const ErrorNodeOps* ops;
  LineTag tag;
  uint32_t size;  // of the whole record, inline text included
  uint32_t reserved1;
};

// Nodes with a message. `message` is 0 for none; a value below `size` is the
// offset of inline text from the start of the record (so a byte-wise copy of
// a node is a valid node); any other value is the address of text that lives
// outside the record (a text of the loaded text bundle).
struct ErrorNodeWithMessage {
  ErrorNode header;
  uint64_t message;
};

static_assert(offsetof(ErrorNode, count) == 0);
static_assert(offsetof(ErrorNode, code) == 8);
static_assert(offsetof(ErrorNode, next) == 16);
static_assert(offsetof(ErrorNode, ops) == 24);
static_assert(offsetof(ErrorNode, tag) + offsetof(LineTag, code) == 32);
static_assert(offsetof(ErrorNode, tag) + offsetof(LineTag, file) == 40);
static_assert(offsetof(ErrorNode, tag) + offsetof(LineTag, function) == 48);
static_assert(offsetof(ErrorNode, tag) + offsetof(LineTag, line) == 56);
static_assert(offsetof(ErrorNode, size) == 64);
static_assert(sizeof(ErrorNode) == 72);
static_assert(offsetof(ErrorNodeWithMessage, message) == 72);
static_assert(sizeof(ErrorNodeWithMessage) == 80);

inline constexpr uint32_t kSuccessCode = 0;
inline constexpr uint32_t kOutOfMemoryCode = 0xFFF2;

// The module name that our nodes answer for the narrow parameter "$module".
// Defined once by the program or shared library that links the errors (the
// add-on defines it in statistics/counter_service/addon_identity.cc; test
// programs link the definition of tests/support), so that the common runtime
// does not know which product it is part of.
extern const char kModuleName[];

namespace Detail {

// Make a node of the plain, narrow or wide kind with count 1. `code` must not
// be 0. A null message, or one that lies inside the loaded text bundle, is
// referenced; any other text is copied inline. Never fails: when allocation
// fails the shared out-of-memory node is returned (with a reference taken).
ErrorNode* MakePlainNode(uint32_t code, const LineTag& tag) noexcept;
ErrorNode* MakeNarrowNode(uint32_t code, const char* message, const LineTag& tag) noexcept;
ErrorNode* MakeWideNode(uint32_t code, const char16_t* message, const LineTag& tag) noexcept;

// The static node used when no memory is left for a node: code 0xFFF2, no
// message, all-zero line tag, count starting at 1 so it is never freed.
ErrorNode* OutOfMemoryNode() noexcept;

// Takes one more reference on `node` (which may be null).
void ReferenceNode(ErrorNode* node) noexcept;

// Fills `copy`, a block of `node->size` bytes, with a copy of `node` for a
// Clone: count 1, no cause, every other byte as in `node`. The count of
// `node` is never read: other holders change it atomically at any time (the
// shared out-of-memory node's on every failed allocation).
void CopyNodeForClone(ErrorNode* copy, const ErrorNode* node) noexcept;

// Drops one reference on `node` and, front to back, on every cause whose
// last reference goes with it; stops at the first node still shared.
// Iterative, so arbitrarily long chains do not overflow the stack.
void ReleaseChain(ErrorNode* node) noexcept;

// Attaches `cause` (a reference is taken) to `*node`, cloning the node first
// when it is shared. On a failed clone `*node` is left as it was.
void SetCause(ErrorNode** node, ErrorNode* cause) noexcept;

}  // namespace Detail

// The type identity of Error (its vtable and type information) is defined by
// the host: DummyVirtualMethod is its key function and lives in libpor.so. All
// other members are inline, so the add-on exports none of them.
class [[gnu::visibility("default")]] Error {
 public:
  // Success.
  constexpr Error() noexcept = default;

  // A failure with `code` and `tag`, and no message, narrow text or UTF-16
  // text. A code of 0 yields Success whatever the other arguments. Texts that
  // lie inside the loaded text bundle are referenced, others are copied.
  Error(uint32_t code, const LineTag& tag) noexcept
      : node(code == kSuccessCode ? nullptr : Detail::MakePlainNode(code, tag)) {}
  Error(uint32_t code, const char* message, const LineTag& tag) noexcept
      : node(code == kSuccessCode ? nullptr : Detail::MakeNarrowNode(code, message, tag)) {}
  Error(uint32_t code, const char16_t* message, const LineTag& tag) noexcept
      : node(code == kSuccessCode ? nullptr : Detail::MakeWideNode(code, message, tag)) {}
  Error(uint32_t code, const String& message, const LineTag& tag) noexcept
      : Error(code, message.c_str(), tag) {}

  // Takes over one reference on `node` (null gives Success).
  static Error Adopt(ErrorNode * node) noexcept {
    Error error;
    error.node = node;
    return error;
  }

  Error(const Error& other) noexcept : node(other.node) { Detail::ReferenceNode(node); }
  Error(Error && other) noexcept : node(other.node) { other.node = nullptr; }
  Error& operator=(const Error& other) noexcept {
    Detail::ReferenceNode(other.node);
    Detail::ReleaseChain(node);
    node = other.node;
    return *this;
  }
  Error& operator=(Error&& other) noexcept {
    if (this != &other) {
      Detail::ReleaseChain(node);
      node = other.node;
      other.node = nullptr;
    }
    return *this;
  }
  // Not virtual: Error is a value and never deleted through a base pointer.
  ~Error() { Detail::ReleaseChain(node); }

  // Gives the class its type identity for exception matching. Defined by the
  // host library; never called.
  virtual void DummyVirtualMethod();

  // The code of the first node, or 0 for Success.
  uint32_t GetCode() const noexcept { return node == nullptr ? kSuccessCode : node->code; }
  // True when the error has a node whose code is not 0. Every success test
  // in the library is made this way.
  bool IsFailure() const noexcept { return node != nullptr && node->code != kSuccessCode; }
  bool IsSuccess() const noexcept { return !IsFailure(); }

  // Attaches `cause` as the cause of this error; this error's previous cause
  // chain is released. On Success this error becomes `cause`. A shared node
  // is cloned first, so other holders of it are unaffected; when the clone
  // cannot be allocated this error is left unchanged (without the cause).
  void SetCause(const Error& cause) noexcept { Detail::SetCause(&node, cause.node); }

  // The cause (the next node of the chain, shared), or Success.
  Error GetCause() const noexcept {
    ErrorNode* next = node == nullptr ? nullptr : node->next;
    Detail::ReferenceNode(next);
    return Adopt(next);
  }

  // The message of the first node as UTF-16; empty for Success and for nodes
  // without a message.
  String GetMessage() const {
    String text;
    if (node != nullptr) node->ops->GetMessage(node, text);
    return text;
  }

  // The first node, or null for Success. Read-only: nodes are shared.
  const ErrorNode* GetNode() const noexcept { return node; }

 private:
  ErrorNode* node = nullptr;
};

static_assert(sizeof(Error) == 16, "Error is vptr + node pointer");

// The success value to compare against and return.
inline const Error Success{};

// The out-of-memory error (code 0xFFF2, the shared static node), for code
// that must turn a failed allocation into an error value. Never fails.
inline Error OutOfMemoryError() noexcept {
  ErrorNode* node = Detail::OutOfMemoryNode();
  Detail::ReferenceNode(node);
  return Error::Adopt(node);
}

}  // namespace Common

#endif  // COMMON_ERROR_H_
