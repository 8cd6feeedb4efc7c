// Common::LineTag: the source location attached to every error and every
// operation description.
//
// A tag names a file (without extension, relative to the source root, for
// example "core/plugins/plugin_provider"), a function and a line. Its `code`
// identifies the location on its own: every file has a 64-bit base, and the
// code of a location is that base plus the line number, so two codes of one
// file differ exactly by the difference of their lines.
//
// The lines are those the system documents for each failure, not __LINE__:
// hosts and stored errors recognise failures by them, so they must not move
// when this source is edited.
//
//   constexpr char kFile[] = "core/plugins/plugin_provider";
//   constexpr Common::LineTag kTag = Common::MakeLineTag(kFile, "FreePlugin", 91);
//
// Part of the host contract (cmake/HostContract.cmake): fixed layout.
#ifndef COMMON_LINE_TAG_H_
#define COMMON_LINE_TAG_H_

#include <cstdint>

namespace Common {

struct LineTag {
  uint64_t code;
  const char* file;      // static, zero-terminated; never owned
  const char* function;  // static, zero-terminated; never owned
  uint32_t line;
};

static_assert(sizeof(LineTag) == 32, "LineTag is part of the error node record");

// Returns the base of the line-tag codes of `file`: the FNV-1a hash of the
// file name with its low 24 bits cleared, so that lines (below 2^24) never
// carry into another file's range. Distinct names give distinct bases unless
// their hashes collide in the upper 40 bits.
constexpr uint64_t LineTagFileBase(const char* file) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const char* p = file; *p != '\0'; ++p) {
    hash ^= static_cast<unsigned char>(*p);
    hash *= 0x100000001b3ull;
  }
  return hash & ~uint64_t{0xFFFFFF};
}

// Builds the tag of `function` at `line` of `file`. Both strings must be
// static: the tag keeps the pointers.
constexpr LineTag MakeLineTag(const char* file, const char* function, uint32_t line) {
  return LineTag{LineTagFileBase(file) + line, file, function, line};
}

}  // namespace Common

#endif  // COMMON_LINE_TAG_H_
