// Serializing error chains, and the restored node kind.
//
// Restored node record, after the 80 fixed bytes of every node with a
// message (all offsets from the start of the record):
//
//   80            uint32 table: the offset of the name list field, then
//                 one offset per parameter record, in list order
//   table end     the message, UTF-16 with a terminating zero (absent when
//                 there is none; `message` is then 0)
//   ...           the name list field: one byte, 0 when the node answers no
//                 list (null) and 1 otherwise, then the list, comma-separated
//                 and zero-terminated
//   ...           the parameter records: type byte, name (zero-terminated),
//                 padding to the value's alignment, value ('N' int64, 'A'
//                 narrow text, 'W' UTF-16 text, both zero-terminated)
//
// The table ends where the message starts, or where the name list field
// starts when there is no message, which gives the number of records. Lookups
// compare the name kept in each record, so that names containing commas
// cannot shift one record onto another's name.
#include "common/error_serialization.h"

#include <atomic>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "common/buffer.h"
#include "common/string_pool.h"
#include "common/utf.h"

namespace Common {
namespace {

constexpr uint8_t kVersion = 1;
constexpr uint8_t kNarrowType = 'A';
constexpr uint8_t kWideType = 'W';
constexpr uint8_t kIntegerType = 'N';
constexpr char kFileParameter[] = "$file";
constexpr char kFunctionParameter[] = "$func";
constexpr char kLineParameter[] = "$line";
constexpr size_t kFixedSize = sizeof(ErrorNodeWithMessage);
// Code and line-tag code, the least a further node starts with.
constexpr size_t kNodeStartSize = 12;

// The largest restored node: its size must fit the 32-bit size field. Only
// tests lower it (Detail::SetRestoredNodeSizeLimitForTesting). Relaxed: a
// lone value.
std::atomic<uint64_t> nodeSizeLimit{UINT32_MAX};

// ---------------------------------------------------------------------------
// The restored node kind.

uint32_t ReadOffset(const ErrorNode* node, size_t at) {
  uint32_t value;
  std::memcpy(&value, reinterpret_cast<const char*>(node) + at, sizeof(value));
  return value;
}

const char* AtOffset(const ErrorNode* node, uint32_t offset) {
  return reinterpret_cast<const char*>(node) + offset;
}

size_t AlignmentOf(uint8_t type) {
  if (type == kIntegerType) return alignof(int64_t);
  if (type == kWideType) return alignof(char16_t);
  return 1;
}

size_t AlignUp(size_t offset, size_t alignment) {
  return (offset + alignment - 1) / alignment * alignment;
}

// The offset of the value of the record at `record`.
size_t ValueOffset(const ErrorNode* node, uint32_t record) {
  const uint8_t type = static_cast<uint8_t>(*AtOffset(node, record));
  const size_t nameEnd = record + 1 + std::strlen(AtOffset(node, record + 1)) + 1;
  return AlignUp(nameEnd, AlignmentOf(type));
}

// The record offset of the first parameter named `name` if it has `type`,
// else 0.
uint32_t FindRecord(const ErrorNode* node, const char* name, uint8_t type) {
  if (name == nullptr) return 0;
  const uint32_t namesOffset = ReadOffset(node, kFixedSize);
  const uint64_t message = reinterpret_cast<const ErrorNodeWithMessage*>(node)->message;
  const size_t tableEnd = message != 0 ? message : namesOffset;
  for (size_t entry = kFixedSize + 4; entry < tableEnd; entry += 4) {
    const uint32_t record = ReadOffset(node, entry);
    if (std::strcmp(AtOffset(node, record + 1), name) != 0) continue;
    return static_cast<uint8_t>(*AtOffset(node, record)) == type ? record : 0;
  }
  return 0;
}

void DestroyRestored(ErrorNode* node) { ::operator delete(node); }

ErrorNode* CloneRestored(const ErrorNode* node) {
  auto* copy = static_cast<ErrorNode*>(::operator new(node->size, std::nothrow));
  if (copy == nullptr) return nullptr;
  Detail::CopyNodeForClone(copy, node);
  return copy;
}

void GetRestoredMessage(const ErrorNode* node, String& out) {
  const uint64_t message = reinterpret_cast<const ErrorNodeWithMessage*>(node)->message;
  if (message == 0) {
    out.clear();
    return;
  }
  out.assign(reinterpret_cast<const char16_t*>(AtOffset(node, static_cast<uint32_t>(message))));
}

int64_t GetRestoredInteger(const ErrorNode* node, const char* name) {
  const uint32_t record = FindRecord(node, name, kIntegerType);
  if (record == 0) return 0;
  int64_t value;
  std::memcpy(&value, AtOffset(node, static_cast<uint32_t>(ValueOffset(node, record))),
              sizeof(value));
  return value;
}

const char* GetRestoredNarrow(const ErrorNode* node, const char* name) {
  const uint32_t record = FindRecord(node, name, kNarrowType);
  return record == 0 ? nullptr : AtOffset(node, static_cast<uint32_t>(ValueOffset(node, record)));
}

const char16_t* GetRestoredWide(const ErrorNode* node, const char* name) {
  const uint32_t record = FindRecord(node, name, kWideType);
  if (record == 0) return nullptr;
  return reinterpret_cast<const char16_t*>(
      AtOffset(node, static_cast<uint32_t>(ValueOffset(node, record))));
}

const char* GetRestoredNames(const ErrorNode* node) {
  const char* field = AtOffset(node, ReadOffset(node, kFixedSize));
  return *field == 0 ? nullptr : field + 1;
}

constexpr ErrorNodeOps kRestoredOps = {DestroyRestored,    CloneRestored,     GetRestoredMessage,
                                       GetRestoredInteger, GetRestoredNarrow, GetRestoredWide,
                                       GetRestoredNames};

// The parts of one node read from the bytes.
struct Parameter {
  std::string name;
  uint8_t type = 0;
  int64_t integer = 0;
  std::string narrow;  // 'A'
  String wide;         // 'W'
};

struct NodeParts {
  uint32_t code = 0;
  LineTag tag{0, nullptr, nullptr, 0};
  String message;
  std::vector<Parameter> parameters;
};

// Lays out and fills a restored node; null when it would not fit the 32-bit
// size field (the size limit). Throws std::bad_alloc.
//
// The name list is the records' names joined with commas, unless `list` is
// given: then the node answers exactly that list (null for none), so that it
// answers the list of the node it copies however that node wrote it.
ErrorNode* BuildRestoredNode(const NodeParts& parts,
                             const std::optional<const char*>& list = std::nullopt) {
  const size_t tableSize = 4 * (1 + parts.parameters.size());
  size_t at = kFixedSize + tableSize;
  const size_t messageOffset = parts.message.empty() ? 0 : at;
  if (!parts.message.empty()) at += 2 * (parts.message.size() + 1);
  std::string names;
  const bool hasList = !list.has_value() || *list != nullptr;
  if (list.has_value()) {
    if (*list != nullptr) names = *list;
  } else {
    for (const Parameter& parameter : parts.parameters) {
      if (!names.empty()) names += ',';
      names += parameter.name;
    }
  }
  const size_t namesOffset = at;
  at += 1 + names.size() + 1;
  std::vector<size_t> recordOffsets;
  for (const Parameter& parameter : parts.parameters) {
    recordOffsets.push_back(at);
    at = AlignUp(at + 1 + parameter.name.size() + 1, AlignmentOf(parameter.type));
    if (parameter.type == kIntegerType) at += sizeof(int64_t);
    if (parameter.type == kNarrowType) at += parameter.narrow.size() + 1;
    if (parameter.type == kWideType) at += 2 * (parameter.wide.size() + 1);
  }
  if (at > nodeSizeLimit.load(std::memory_order_relaxed)) return nullptr;

  auto* node = static_cast<ErrorNode*>(::operator new(at));
  char* base = reinterpret_cast<char*>(node);
  std::memset(base, 0, at);
  node->count = 1;
  node->code = parts.code;
  node->ops = &kRestoredOps;
  node->tag = parts.tag;
  node->size = static_cast<uint32_t>(at);
  reinterpret_cast<ErrorNodeWithMessage*>(node)->message = messageOffset;
  auto writeOffset = [&](size_t entry, size_t value) {
    const uint32_t offset = static_cast<uint32_t>(value);
    std::memcpy(base + kFixedSize + 4 * entry, &offset, sizeof(offset));
  };
  writeOffset(0, namesOffset);
  if (messageOffset != 0)
    std::memcpy(base + messageOffset, parts.message.data(), 2 * parts.message.size());
  base[namesOffset] = hasList ? 1 : 0;
  std::memcpy(base + namesOffset + 1, names.data(), names.size());
  for (size_t i = 0; i < parts.parameters.size(); ++i) {
    const Parameter& parameter = parts.parameters[i];
    const size_t record = recordOffsets[i];
    writeOffset(i + 1, record);
    base[record] = static_cast<char>(parameter.type);
    std::memcpy(base + record + 1, parameter.name.data(), parameter.name.size());
    char* value =
        base + AlignUp(record + 1 + parameter.name.size() + 1, AlignmentOf(parameter.type));
    if (parameter.type == kIntegerType) std::memcpy(value, &parameter.integer, sizeof(int64_t));
    if (parameter.type == kNarrowType)
      std::memcpy(value, parameter.narrow.data(), parameter.narrow.size());
    if (parameter.type == kWideType)
      std::memcpy(value, parameter.wide.data(), 2 * parameter.wide.size());
  }
  return node;
}

// ---------------------------------------------------------------------------
// Reading the serialized form. Every read is checked against the end.

class Reader {
 public:
  Reader(const uint8_t* bytes, size_t count) : bytes_(bytes), count_(count) {}

  size_t Remaining() const { return count_ - at_; }
  bool AtEnd() const { return at_ >= count_; }
  uint8_t Peek() const { return bytes_[at_]; }
  void Skip(size_t n) { at_ += n; }

  template <class T>
  bool ReadInteger(T& value) {
    if (Remaining() < sizeof(T)) return false;
    std::memcpy(&value, bytes_ + at_, sizeof(T));
    at_ += sizeof(T);
    return true;
  }

  // Reads a zero-terminated text; false when the zero is not inside the
  // bytes.
  bool ReadText(std::string_view& text) {
    const void* zero = std::memchr(bytes_ + at_, 0, Remaining());
    if (zero == nullptr) return false;
    const size_t length = static_cast<const uint8_t*>(zero) - (bytes_ + at_);
    text = std::string_view(reinterpret_cast<const char*>(bytes_ + at_), length);
    at_ += length + 1;
    return true;
  }

 private:
  const uint8_t* bytes_;
  size_t count_;
  size_t at_ = 0;
};

// Reads one node after its code; false when it ends early or is malformed.
bool ReadNode(Reader& reader, NodeParts& parts) {
  if (!reader.ReadInteger(parts.tag.code)) return false;
  std::string_view message;
  if (!reader.ReadText(message)) return false;
  Utf8ToUtf16(message.data(), message.size(), parts.message);
  for (;;) {
    if (reader.AtEnd()) return false;
    if (reader.Peek() == 0) {
      reader.Skip(1);
      return true;
    }
    std::string_view name;
    uint8_t type = 0;
    if (!reader.ReadText(name) || !reader.ReadInteger(type)) return false;
    Parameter parameter;
    parameter.name = std::string(name);
    parameter.type = type;
    if (type == kIntegerType) {
      if (!reader.ReadInteger(parameter.integer)) return false;
    } else if (type == kNarrowType || type == kWideType) {
      std::string_view value;
      if (!reader.ReadText(value)) return false;
      if (type == kNarrowType) {
        parameter.narrow = value;
      } else {
        Utf8ToUtf16(value.data(), value.size(), parameter.wide);
      }
    } else {
      return false;  // an unknown type: its length cannot be known
    }
    if (type == kNarrowType && name == kFileParameter) {
      parts.tag.file = InternString(parameter.narrow);
    } else if (type == kNarrowType && name == kFunctionParameter) {
      parts.tag.function = InternString(parameter.narrow);
    } else if (type == kIntegerType && name == kLineParameter) {
      parts.tag.line = static_cast<uint32_t>(parameter.integer);
    } else {
      parts.parameters.push_back(std::move(parameter));
    }
  }
}

// ---------------------------------------------------------------------------
// Writing.

void AppendText(Buffer& buffer, std::string_view text) {
  buffer.Append(text.data(), text.size());
  buffer.Append(nullptr, 1);
}

void AppendRecordHeader(Buffer& buffer, std::string_view name, uint8_t type) {
  AppendText(buffer, name);
  buffer.Append(&type, 1);
}

void AppendParameter(Buffer& buffer, const ErrorNode* node, std::string_view name) {
  const std::string zeroTerminated(name);
  if (const char* narrow = node->ops->GetNarrowParameter(node, zeroTerminated.c_str());
      narrow != nullptr) {
    AppendRecordHeader(buffer, name, kNarrowType);
    AppendText(buffer, narrow);
    return;
  }
  if (const char16_t* wide = node->ops->GetWideParameter(node, zeroTerminated.c_str());
      wide != nullptr) {
    AppendRecordHeader(buffer, name, kWideType);
    AppendText(buffer, ToUtf8(wide));
    return;
  }
  const int64_t value = node->ops->GetIntegerParameter(node, zeroTerminated.c_str());
  AppendRecordHeader(buffer, name, kIntegerType);
  buffer.Append(&value, sizeof(value));
}

void AppendNode(Buffer& buffer, const ErrorNode* node) {
  buffer.Append(&node->code, sizeof(node->code));
  buffer.Append(&node->tag.code, sizeof(node->tag.code));
  String message;
  node->ops->GetMessage(node, message);
  AppendText(buffer, ToUtf8(message));

  const char* names = node->ops->GetParameterNames(node);
  std::string_view list = names == nullptr ? std::string_view() : std::string_view(names);
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    if (!name.empty()) AppendParameter(buffer, node, name);  // names are never empty
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }

  if (node->tag.file != nullptr) {
    AppendRecordHeader(buffer, kFileParameter, kNarrowType);
    AppendText(buffer, node->tag.file);
  }
  if (node->tag.function != nullptr) {
    AppendRecordHeader(buffer, kFunctionParameter, kNarrowType);
    AppendText(buffer, node->tag.function);
  }
  if (node->tag.line != 0) {
    const int64_t line = node->tag.line;
    AppendRecordHeader(buffer, kLineParameter, kIntegerType);
    buffer.Append(&line, sizeof(line));
  }
  buffer.Append(nullptr, 1);
}

}  // namespace

SerializedError SerializeError(const Error& error) {
  DynamicBuffer buffer;
  buffer.Append(&kVersion, 1);
  for (const ErrorNode* node = error.GetNode(); node != nullptr; node = node->next) {
    AppendNode(buffer, node);
  }
  SerializedError result;
  result.data = buffer.Take(&result.size);
  return result;
}

namespace {

// RestoreError, with the nodes of `source` (the chain the bytes were written
// from, or null) giving each restored node its name list.
Error Restore(const uint8_t* bytes, size_t count, const ErrorNode* source) {
  if (count <= kNodeStartSize || bytes[0] != kVersion) return Error();
  Reader reader(bytes, count);
  reader.Skip(1);
  // The chain so far is owned by `result`, so nothing leaks when a later
  // allocation throws.
  Error result;
  ErrorNode* last = nullptr;
  for (;;) {
    NodeParts parts;
    if (!reader.ReadInteger(parts.code) || parts.code == kSuccessCode) break;
    if (!ReadNode(reader, parts)) break;
    ErrorNode* node = source == nullptr
                          ? BuildRestoredNode(parts)
                          : BuildRestoredNode(parts, source->ops->GetParameterNames(source));
    if (source != nullptr) source = source->next;
    const bool tooLarge = node == nullptr;
    if (tooLarge) {
      // No node can hold it, as when making an error with a text too long
      // for any node: the out-of-memory node stands in for it, so that a
      // failure never restores as Success, and the chain ends there.
      node = Detail::OutOfMemoryNode();
      Detail::ReferenceNode(node);
    }
    if (last == nullptr) {
      result = Error::Adopt(node);
    } else {
      last->next = node;  // unshared: made here and held only by `result`
    }
    last = node;
    if (tooLarge || reader.Remaining() < kNodeStartSize) break;
  }
  return result;
}

}  // namespace

Error RestoreError(const uint8_t* bytes, size_t count) { return Restore(bytes, count, nullptr); }

Error CopyError(const Error& error) {
  if (error.IsSuccess()) return error;
  const SerializedError serialized = SerializeError(error);
  return Restore(serialized.data.get(), serialized.size, error.GetNode());
}

namespace Detail {

void SetRestoredNodeSizeLimitForTesting(uint64_t limit) {
  nodeSizeLimit.store(limit == 0 ? UINT32_MAX : limit, std::memory_order_relaxed);
}

}  // namespace Detail

}  // namespace Common
