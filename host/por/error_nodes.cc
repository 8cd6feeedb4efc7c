// The host's own error nodes: the Common::Detail functions of
// common/error.h, implemented by libpor.so for host code.
//
// Host code makes, chains and releases Common::Error values with these, as a
// real host does with its own allocator and its own operations table. The
// record layout is the shared one; what differs from the add-on's nodes is
// that the host always copies a message inline (it never refers to text
// outside the record) and that its nodes answer "libpor" for "$module".
//
// Nodes made elsewhere (by the add-on) may reach these functions as causes or
// as chain members; they are only ever touched through their own `ops`, so
// each node is still freed and cloned by the module that made it.
//
// Thread safety: as for Common::Error. The count is changed only atomically;
// a node's `next` is changed only while exactly one error refers to it.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/error.h"

namespace Common::Detail {
namespace {

constexpr uint32_t kPlainSize = sizeof(ErrorNode);
constexpr uint32_t kMessageHeaderSize = sizeof(ErrorNodeWithMessage);
constexpr char kHostModuleName[] = "libpor";
constexpr char kParameterNames[] = "$module";

std::atomic_ref<uint64_t> CountOf(ErrorNode* node) {
  return std::atomic_ref<uint64_t>(node->count);
}

// The text of a node with a message: 0 means none, a value below `size` is
// an offset into the record, anything else an address.
const void* MessageText(const ErrorNode* node) {
  const auto* full = reinterpret_cast<const ErrorNodeWithMessage*>(node);
  if (full->message == 0) return nullptr;
  if (full->message < node->size)
    return reinterpret_cast<const unsigned char*>(node) + full->message;
  return reinterpret_cast<const void*>(static_cast<uintptr_t>(full->message));
}

ErrorNode* OutOfMemory();

void DestroyNode(ErrorNode* node) {
  // The static out-of-memory node is never freed, even if a caller releases
  // it once too often.
  if (node == OutOfMemory()) return;
  std::free(node);
}

ErrorNode* CloneNode(const ErrorNode* node) {
  auto* copy = static_cast<ErrorNode*>(std::malloc(node->size));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, node, node->size);
  copy->count = 1;
  copy->next = nullptr;
  return copy;
}

void GetPlainMessage(const ErrorNode*, String& out) { out.clear(); }

void GetNarrowMessage(const ErrorNode* node, String& out) {
  out.clear();
  const auto* text = static_cast<const unsigned char*>(MessageText(node));
  if (text == nullptr) return;
  for (; *text != 0; ++text) out.push_back(static_cast<char16_t>(*text));
}

void GetWideMessage(const ErrorNode* node, String& out) {
  out.clear();
  const auto* text = static_cast<const char16_t*>(MessageText(node));
  if (text != nullptr) out.assign(text);
}

int64_t GetIntegerParameter(const ErrorNode*, const char*) { return 0; }

const char* GetNarrowParameter(const ErrorNode*, const char* name) {
  if (name != nullptr && std::strcmp(name, "$module") == 0) return kHostModuleName;
  return nullptr;
}

const char16_t* GetWideParameter(const ErrorNode*, const char*) { return nullptr; }

const char* GetParameterNames(const ErrorNode*) { return kParameterNames; }

constexpr ErrorNodeOps kPlainOps = {DestroyNode,         CloneNode,          GetPlainMessage,
                                    GetIntegerParameter, GetNarrowParameter, GetWideParameter,
                                    GetParameterNames};
constexpr ErrorNodeOps kNarrowOps = {DestroyNode,         CloneNode,          GetNarrowMessage,
                                     GetIntegerParameter, GetNarrowParameter, GetWideParameter,
                                     GetParameterNames};
constexpr ErrorNodeOps kWideOps = {DestroyNode,         CloneNode,          GetWideMessage,
                                   GetIntegerParameter, GetNarrowParameter, GetWideParameter,
                                   GetParameterNames};

// Count 1 from the start, so that balanced references never free it.
ErrorNode g_outOfMemory = {
    1, kOutOfMemoryCode, 0, nullptr, &kPlainOps, LineTag{0, nullptr, nullptr, 0}, kPlainSize, 0};

ErrorNode* OutOfMemory() { return &g_outOfMemory; }

ErrorNode* ReferencedOutOfMemory() {
  ReferenceNode(&g_outOfMemory);
  return &g_outOfMemory;
}

// Allocates a record of `size` bytes with count 1 and fills the fixed part.
ErrorNode* AllocateNode(uint32_t size, uint32_t code, const ErrorNodeOps* ops, const LineTag& tag) {
  auto* node = static_cast<ErrorNode*>(std::malloc(size));
  if (node == nullptr) return nullptr;
  *node = ErrorNode{1, code, 0, nullptr, ops, tag, size, 0};
  return node;
}

// Makes a node with `bytes` bytes of text copied inline (terminator
// included), or with no message when `text` is null.
ErrorNode* MakeMessageNode(uint32_t code, const ErrorNodeOps* ops, const void* text, size_t bytes,
                           const LineTag& tag) {
  if (text == nullptr) bytes = 0;
  if (bytes > UINT32_MAX - kMessageHeaderSize) return ReferencedOutOfMemory();
  const auto size = static_cast<uint32_t>(kMessageHeaderSize + bytes);
  ErrorNode* node = AllocateNode(size, code, ops, tag);
  if (node == nullptr) return ReferencedOutOfMemory();
  auto* full = reinterpret_cast<ErrorNodeWithMessage*>(node);
  full->message = text == nullptr ? 0 : kMessageHeaderSize;
  if (bytes != 0)
    std::memcpy(reinterpret_cast<unsigned char*>(node) + kMessageHeaderSize, text, bytes);
  return node;
}

}  // namespace

ErrorNode* MakePlainNode(uint32_t code, const LineTag& tag) noexcept {
  ErrorNode* node = AllocateNode(kPlainSize, code, &kPlainOps, tag);
  return node == nullptr ? ReferencedOutOfMemory() : node;
}

ErrorNode* MakeNarrowNode(uint32_t code, const char* message, const LineTag& tag) noexcept {
  const size_t bytes = message == nullptr ? 0 : std::strlen(message) + 1;
  return MakeMessageNode(code, &kNarrowOps, message, bytes, tag);
}

ErrorNode* MakeWideNode(uint32_t code, const char16_t* message, const LineTag& tag) noexcept {
  const size_t bytes =
      message == nullptr ? 0 : (std::char_traits<char16_t>::length(message) + 1) * 2;
  return MakeMessageNode(code, &kWideOps, message, bytes, tag);
}

ErrorNode* OutOfMemoryNode() noexcept { return OutOfMemory(); }

void ReferenceNode(ErrorNode* node) noexcept {
  // Relaxed is enough: a new reference is always made from an existing one,
  // which keeps the node alive, and publishing the error value to another
  // thread carries its own synchronisation.
  if (node != nullptr) CountOf(node).fetch_add(1, std::memory_order_relaxed);
}

void ReleaseChain(ErrorNode* node) noexcept {
  while (node != nullptr) {
    // acq_rel: the release half orders this holder's reads of the node before
    // the decrement; the acquire half makes every other holder's reads visible
    // to the thread that frees the node.
    if (CountOf(node).fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    ErrorNode* next = node->next;
    node->ops->Destroy(node);
    node = next;
  }
}

void SetCause(ErrorNode** node, ErrorNode* cause) noexcept {
  ReferenceNode(cause);
  ErrorNode* target = *node;
  if (target == nullptr) {
    *node = cause;
    return;
  }
  // Acquire pairs with the release of other holders' decrements: when we see
  // 1, no other error refers to the node and changing `next` is safe.
  if (CountOf(target).load(std::memory_order_acquire) == 1) {
    ErrorNode* previous = target->next;
    target->next = cause;
    ReleaseChain(previous);
    return;
  }
  ErrorNode* clone = target->ops->Clone(target);
  if (clone == nullptr) {
    // No memory for the copy: the error stays as it was, without the cause.
    ReleaseChain(cause);
    return;
  }
  // The clone's old cause chain is shared with the original; the clone holds
  // no reference on it (Clone clears `next`), so nothing to release there.
  clone->next = cause;
  *node = clone;
  ReleaseChain(target);
}

}  // namespace Common::Detail
