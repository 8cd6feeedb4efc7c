// The traced node kind, the cancellation test and the well-known errors.
#include "common/async/error.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "catalogue/message_ids.h"
#include "common/localized_error.h"
#include "common/runtime/text_bundle.h"

namespace Async {
namespace {

constexpr char kFile[] = "common/async/error";
constexpr Common::LineTag kGetTag = Common::MakeLineTag(kFile, "Get", 41);

constexpr char kTraceLevelParameter[] = "TraceLevel";
constexpr char kModuleParameter[] = "$module";
constexpr char kParameterNames[] = "TraceLevel,$module";

// The record of a traced node: the UTF-16 message node and the trace level.
struct TracedNode {
  Common::ErrorNodeWithMessage base;
  int64_t traceLevel;
};

static_assert(offsetof(TracedNode, traceLevel) == 80);
static_assert(sizeof(TracedNode) == kTracedNodeSize);

// Every traced node is one block of `size` bytes from the global operator
// new, freed as such (by this module's Destroy).
Common::ErrorNode* AllocateNode(size_t size) noexcept {
  return static_cast<Common::ErrorNode*>(::operator new(size, std::nothrow));
}

void DestroyTracedNode(Common::ErrorNode* node) { ::operator delete(node); }

Common::ErrorNode* CloneTracedNode(const Common::ErrorNode* node) {
  Common::ErrorNode* copy = AllocateNode(node->size);
  if (copy == nullptr) return nullptr;
  Common::Detail::CopyNodeForClone(copy, node);
  return copy;
}

void GetTracedMessage(const Common::ErrorNode* node, Common::String& out) {
  const uint64_t message = reinterpret_cast<const Common::ErrorNodeWithMessage*>(node)->message;
  if (message == 0) {
    out.clear();
    return;
  }
  const char16_t* text =
      message < node->size
          ? reinterpret_cast<const char16_t*>(reinterpret_cast<const char*>(node) + message)
          : reinterpret_cast<const char16_t*>(static_cast<uintptr_t>(message));
  out.assign(text);
}

int64_t GetTraceLevel(const Common::ErrorNode* node, const char* name) {
  if (name == nullptr || std::strcmp(name, kTraceLevelParameter) != 0) return 0;
  return reinterpret_cast<const TracedNode*>(node)->traceLevel;
}

const char* GetModuleName(const Common::ErrorNode*, const char* name) {
  return name != nullptr && std::strcmp(name, kModuleParameter) == 0 ? Common::kModuleName
                                                                     : nullptr;
}

const char16_t* GetNoWideText(const Common::ErrorNode*, const char*) { return nullptr; }

const char* GetTracedParameterNames(const Common::ErrorNode*) { return kParameterNames; }

constexpr Common::ErrorNodeOps kTracedOps = {
    DestroyTracedNode, CloneTracedNode, GetTracedMessage,       GetTraceLevel,
    GetModuleName,     GetNoWideText,   GetTracedParameterNames};

Common::Error OutOfMemory() noexcept {
  Common::ErrorNode* node = Common::Detail::OutOfMemoryNode();
  Common::Detail::ReferenceNode(node);
  return Common::Error::Adopt(node);
}

// A heap Common::Error. Error is polymorphic without a virtual destructor (its
// layout is shared with the host), so it is destroyed and freed explicitly,
// never through delete.
Common::Error* NewHeapError(Common::Error error) noexcept {
  void* memory = ::operator new(sizeof(Common::Error), std::nothrow);
  if (memory == nullptr) return nullptr;
  return new (memory) Common::Error(std::move(error));
}

void DeleteHeapError(Common::Error* error) noexcept {
  if (error == nullptr) return;
  error->Common::Error::~Error();  // the object is exactly an Error: no virtual call needed
  ::operator delete(error);
}

}  // namespace

bool ChainHasCode(const Common::Error& error, uint32_t code) noexcept {
  for (const Common::ErrorNode* node = error.GetNode(); node != nullptr; node = node->next) {
    if (node->code == code) return true;
  }
  return false;
}

bool HasCancellationLikeCode(const Common::Error& error) noexcept {
  for (const Common::ErrorNode* node = error.GetNode(); node != nullptr; node = node->next) {
    if (IsCancellationLikeCode(node->code)) return true;
  }
  return false;
}

Common::Error MakeTracedError(uint32_t code, const char16_t* text,
                              const Common::LineTag& tag) noexcept {
  if (code == Common::kSuccessCode) return Common::Error();
  const bool referenced = text == nullptr || Common::IsInLoadedBundle(text);
  size_t size = kTracedNodeSize;
  size_t textBytes = 0;
  if (!referenced) {
    const size_t length = std::char_traits<char16_t>::length(text);
    // A text too long for the 32-bit size field cannot be held by any node.
    if (length >= (UINT32_MAX - kTracedNodeSize) / sizeof(char16_t)) return OutOfMemory();
    textBytes = (length + 1) * sizeof(char16_t);
    size += textBytes;
  }
  auto* node = reinterpret_cast<TracedNode*>(AllocateNode(size));
  if (node == nullptr) return OutOfMemory();
  Common::ErrorNode& header = node->base.header;
  header.count = 1;  // the reference of the error returned below
  header.code = code;
  header.reserved0 = 0;
  header.next = nullptr;
  header.ops = &kTracedOps;
  header.tag = tag;
  header.size = static_cast<uint32_t>(size);
  header.reserved1 = 0;
  node->traceLevel = kTracedNodeLevel;
  if (referenced) {
    node->base.message = reinterpret_cast<uintptr_t>(text);
  } else {
    node->base.message = kTracedNodeSize;
    std::memcpy(reinterpret_cast<char*>(node) + kTracedNodeSize, text, textBytes);
  }
  return Common::Error::Adopt(&header);
}

WellKnownError::~WellKnownError() {
  DeleteHeapError(published_.exchange(nullptr, std::memory_order_acquire));
}

const Common::Error& WellKnownError::Get() noexcept {
  // Acquire pairs with the release of the publishing swap below: the error
  // (and its node) is fully built before anyone can see the pointer.
  Common::Error* current = published_.load(std::memory_order_acquire);
  if (current != nullptr) return *current;
  Common::Error* made =
      NewHeapError(messageId_ == 0 ? Common::Error(code_, kGetTag)
                                   : Common::MakeLocalizedError(code_, messageId_, kGetTag));
  if (made == nullptr) {
    // Without memory for the holder there is nothing to publish; the
    // out-of-memory error stands in, and a later Get tries again.
    static const Common::Error outOfMemory = OutOfMemory();
    return outOfMemory;
  }
  // Release publishes the new error; acquire on failure makes the winner's
  // error visible, which we then return.
  if (published_.compare_exchange_strong(current, made, std::memory_order_acq_rel,
                                         std::memory_order_acquire)) {
    return *made;
  }
  DeleteHeapError(made);  // another thread published first
  return *current;
}

namespace WellKnownErrors {
constinit WellKnownError noResultYet(kNoResultYet, Catalogue::kJobHasNoResultYet);
constinit WellKnownError jobCancelled(kJobCancelled, Catalogue::kJobCancelled);
constinit WellKnownError jobAbandoned(kJobAbandoned, 0);
constinit WellKnownError wellKnown03(kWellKnown03, 0);
constinit WellKnownError wellKnown0E(kWellKnown0E, 0);
constinit WellKnownError wellKnown0F(kWellKnown0F, 0);
}  // namespace WellKnownErrors

}  // namespace Async
