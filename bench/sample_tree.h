// A deterministic sample tree for the value-tree benchmarks, and builders
// that turn it into in-memory units and into nlohmann::json.
//
// The sample is a neutral description (SampleNode) made once by
// GenerateSampleTree from a fixed seed, so that both representations hold
// the same data and every run measures the same tree:
//
//   root: array of records until the tree has about `targetUnits` units;
//   record, nested composite: 10 to 100 properties with distinct names from
//     a table of 128 names "field_000" ... "field_127" (static constants);
//   property values: qwords, UTF-16/UTF-8 strings of 0 to 24 ASCII letters
//     (so about a third fit inside the string object), arrays of 5 to 20
//     qwords and strings, nested composites (two levels at most);
//   about one unit in 64 carries a nil trait "Marked", one in 256 also a
//     qword trait "Revision".
//
// A unit with traits has no counterpart in JSON; the JSON builder writes it
// as the object {"@traits": {name: value, ...}, "@value": value}, which costs
// JSON a little more for those few units.
//
// Not thread-safe to build concurrently into one tree; the sample itself is
// immutable after generation.
#ifndef BENCH_SAMPLE_TREE_H_
#define BENCH_SAMPLE_TREE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/por/unit_fwd.h"

namespace Bench {

inline constexpr size_t kFieldNameCount = 128;
using FieldNameText = char[10];

// Returns the field name `index` (below kFieldNameCount), "field_007" for 7:
// a constant array with static lifetime, so a Por::PropertyName made from it
// refers to it without copying.
const FieldNameText& FieldName(uint16_t index);

struct SampleNode {
  enum class Kind { kQWord, kString, kArray, kComposite, kNil };

  Kind kind = Kind::kNil;
  uint64_t qword = 0;
  std::string text;                                      // UTF-8 (ASCII) for JSON
  std::u16string text16;                                 // the same text in UTF-16 for units
  std::vector<std::pair<uint16_t, SampleNode>> members;  // name index, unit
  std::vector<SampleNode> elements;
  std::vector<std::pair<uint16_t, SampleNode>> traits;  // trait name index, unit
};

// Trait names: index 0 "Marked", 1 "Revision".
const char* TraitName(uint16_t index);

struct SampleTree {
  SampleNode root;
  size_t unitCount = 0;  // units of the tree, trait units included
};

// Makes the sample from `seed`; the same seed gives the same tree.
SampleTree GenerateSampleTree(size_t targetUnits, uint64_t seed);

// How unit names are made: referring to the static table, or copied as
// names read at run time would be.
enum class NameMode { kLiteral, kCopied };

// Builds the sample as units of `factory`.
Por::UnitPtr BuildUnits(const SampleNode& node, Por::Construction::UnitFactory& factory,
                        NameMode names = NameMode::kLiteral);

// Builds the sample as JSON (traits as described above).
nlohmann::json BuildJson(const SampleNode& node);

}  // namespace Bench

#endif  // BENCH_SAMPLE_TREE_H_
