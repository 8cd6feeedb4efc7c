// Error nodes made by this library: the plain, narrow and wide kinds, the
// out-of-memory node, and the reference counting shared by every kind.
#include "common/error.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>

#include "common/runtime/text_bundle.h"

namespace Common {
namespace {

// Size of the fixed part of a node with a message field; inline text starts
// here.
constexpr uint32_t kMessageNodeSize = sizeof(ErrorNodeWithMessage);
constexpr uint32_t kPlainNodeSize = sizeof(ErrorNode);
constexpr char kModuleParameter[] = "$module";

std::atomic_ref<uint64_t> CountOf(ErrorNode* node) {
  return std::atomic_ref<uint64_t>(node->count);
}

// Every node is one block of `size` bytes from the global operator new, and
// is freed as such.
ErrorNode* AllocateNode(size_t size) noexcept {
  return static_cast<ErrorNode*>(::operator new(size, std::nothrow));
}

void DestroyNode(ErrorNode* node) { ::operator delete(node); }

ErrorNode* CloneNode(const ErrorNode* node) {
  ErrorNode* copy = AllocateNode(node->size);
  if (copy == nullptr) return nullptr;
  Detail::CopyNodeForClone(copy, node);
  return copy;
}

// The message text of a node with a message field, or null when it has none.
const void* MessageOf(const ErrorNode* node) {
  const uint64_t message = reinterpret_cast<const ErrorNodeWithMessage*>(node)->message;
  if (message == 0) return nullptr;
  if (message < node->size) return reinterpret_cast<const char*>(node) + message;
  return reinterpret_cast<const void*>(static_cast<uintptr_t>(message));
}

void GetNoMessage(const ErrorNode*, String& out) { out.clear(); }

void GetNarrowMessage(const ErrorNode* node, String& out) {
  out.clear();
  const auto* text = static_cast<const unsigned char*>(MessageOf(node));
  if (text == nullptr) return;
  // Each byte, as an unsigned value, is one unit.
  for (; *text != 0; ++text) out.push_back(static_cast<char16_t>(*text));
}

void GetWideMessage(const ErrorNode* node, String& out) {
  const auto* text = static_cast<const char16_t*>(MessageOf(node));
  if (text == nullptr) {
    out.clear();
    return;
  }
  out.assign(text);
}

int64_t GetNoInteger(const ErrorNode*, const char*) { return 0; }

const char* GetModuleName(const ErrorNode*, const char* name) {
  return name != nullptr && std::strcmp(name, kModuleParameter) == 0 ? kModuleName : nullptr;
}

const char16_t* GetNoWideText(const ErrorNode*, const char*) { return nullptr; }

const char* GetModuleParameterNames(const ErrorNode*) { return kModuleParameter; }

constexpr ErrorNodeOps kPlainOps = {
    DestroyNode,   CloneNode,     GetNoMessage,           GetNoInteger,
    GetModuleName, GetNoWideText, GetModuleParameterNames};
constexpr ErrorNodeOps kNarrowOps = {
    DestroyNode,   CloneNode,     GetNarrowMessage,       GetNoInteger,
    GetModuleName, GetNoWideText, GetModuleParameterNames};
constexpr ErrorNodeOps kWideOps = {
    DestroyNode,   CloneNode,     GetWideMessage,         GetNoInteger,
    GetModuleName, GetNoWideText, GetModuleParameterNames};

// Count 1 from the start, so that the references given out never bring it
// to zero and the static record is never handed to Destroy.
alignas(16) constinit ErrorNode outOfMemoryNode = {
    1, kOutOfMemoryCode, 0, nullptr, &kPlainOps, LineTag{0, nullptr, nullptr, 0}, kPlainNodeSize,
    0};

ErrorNode* ReferencedOutOfMemoryNode() noexcept {
  ErrorNode* node = Detail::OutOfMemoryNode();
  Detail::ReferenceNode(node);
  return node;
}

void FillHeader(ErrorNode* node, uint32_t code, const ErrorNodeOps* ops, const LineTag& tag,
                uint32_t size) {
  node->count = 1;  // the reference of the error that asked for the node
  node->code = code;
  node->reserved0 = 0;
  node->next = nullptr;
  node->ops = ops;
  node->tag = tag;
  node->size = size;
  node->reserved1 = 0;
}

// Makes a node of a message kind. `message` holds `length` units of
// `unitSize` bytes before its terminating zero; it is referenced when null or
// inside the loaded bundle, and copied inline otherwise.
ErrorNode* MakeMessageNode(uint32_t code, const void* message, size_t length, size_t unitSize,
                           const ErrorNodeOps* ops, const LineTag& tag) noexcept {
  const bool referenced = message == nullptr || Common::IsInLoadedBundle(message);
  size_t size = kMessageNodeSize;
  if (!referenced) {
    // A text too long for the 32-bit size field cannot be held by any node.
    if (length >= (UINT32_MAX - kMessageNodeSize) / unitSize) return ReferencedOutOfMemoryNode();
    size += (length + 1) * unitSize;
  }
  ErrorNode* node = AllocateNode(size);
  if (node == nullptr) return ReferencedOutOfMemoryNode();
  FillHeader(node, code, ops, tag, static_cast<uint32_t>(size));
  auto* withMessage = reinterpret_cast<ErrorNodeWithMessage*>(node);
  if (referenced) {
    withMessage->message = reinterpret_cast<uintptr_t>(message);
  } else {
    withMessage->message = kMessageNodeSize;
    std::memcpy(reinterpret_cast<char*>(node) + kMessageNodeSize, message, (length + 1) * unitSize);
  }
  return node;
}

}  // namespace

namespace Detail {

ErrorNode* MakePlainNode(uint32_t code, const LineTag& tag) noexcept {
  ErrorNode* node = AllocateNode(kPlainNodeSize);
  if (node == nullptr) return ReferencedOutOfMemoryNode();
  FillHeader(node, code, &kPlainOps, tag, kPlainNodeSize);
  return node;
}

ErrorNode* MakeNarrowNode(uint32_t code, const char* message, const LineTag& tag) noexcept {
  const size_t length = message == nullptr ? 0 : std::strlen(message);
  return MakeMessageNode(code, message, length, sizeof(char), &kNarrowOps, tag);
}

ErrorNode* MakeWideNode(uint32_t code, const char16_t* message, const LineTag& tag) noexcept {
  const size_t length = message == nullptr ? 0 : std::char_traits<char16_t>::length(message);
  return MakeMessageNode(code, message, length, sizeof(char16_t), &kWideOps, tag);
}

ErrorNode* OutOfMemoryNode() noexcept { return &outOfMemoryNode; }

void CopyNodeForClone(ErrorNode* copy, const ErrorNode* node) noexcept {
  static_assert(offsetof(ErrorNode, count) == 0 && sizeof(ErrorNode::count) == 8);
  constexpr size_t kAfterCount = sizeof(ErrorNode::count);
  // Inline text is addressed by offset, so the byte-wise copy of the rest
  // is complete.
  copy->count = 1;
  std::memcpy(reinterpret_cast<char*>(copy) + kAfterCount,
              reinterpret_cast<const char*>(node) + kAfterCount, node->size - kAfterCount);
  copy->next = nullptr;
}

void ReferenceNode(ErrorNode* node) noexcept {
  if (node == nullptr) return;
  // Relaxed: the caller already holds a reference, so the node cannot go
  // away meanwhile, and taking another one publishes nothing.
  CountOf(node).fetch_add(1, std::memory_order_relaxed);
}

void ReleaseChain(ErrorNode* node) noexcept {
  while (node != nullptr) {
    std::atomic_ref<uint64_t> count = CountOf(node);
    // Fast path: a count of 1 is the only reference, ours, so no other thread
    // may touch the node and there is no need to decrement. Acquire pairs
    // with the release half of the decrements of every former holder, so
    // their accesses happen before the free below.
    //
    // Otherwise decrement with acq_rel: release makes this holder's accesses
    // happen before the free by whichever holder drops the last reference;
    // acquire (used when the old count was 1, i.e. we are that holder)
    // orders the free after the accesses of all the others. (A plain
    // release decrement plus an acquire fence would do, but ThreadSanitizer
    // does not model fences.)
    if (count.load(std::memory_order_acquire) != 1 &&
        count.fetch_sub(1, std::memory_order_acq_rel) != 1)
      return;
    ErrorNode* next = node->next;
    node->ops->Destroy(node);
    node = next;
  }
}

void SetCause(ErrorNode** node, ErrorNode* cause) noexcept {
  ReferenceNode(cause);
  ErrorNode* current = *node;
  if (current == nullptr) {
    *node = cause;
    return;
  }
  // Acquire: when the count reads 1, every other former holder has dropped
  // its reference with a release decrement; their reads of the node happen
  // before we change `next`. Only we hold it now, so it cannot be shared
  // again behind our back.
  if (CountOf(current).load(std::memory_order_acquire) == 1) {
    ErrorNode* oldCause = current->next;
    current->next = cause;
    ReleaseChain(oldCause);
    return;
  }
  ErrorNode* copy = current->ops->Clone(current);
  if (copy == nullptr) {
    ReleaseChain(cause);
    return;
  }
  copy->next = cause;
  ReleaseChain(current);
  *node = copy;
}

}  // namespace Detail
}  // namespace Common
