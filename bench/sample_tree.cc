/*
 * One seeded Generator draws the whole sample, and two recursive builders turn the result into
 * units or JSON without drawing anything more. The draws are consumed in call order, so adding,
 * removing or moving a single Uniform call changes the rest of the tree for the same seed. Each
 * node is counted in units_ as it is made, and that running count decides when the root stops
 * growing.
 */
#include "bench/sample_tree.h"

#include <array>
#include <numeric>
#include <random>
#include <string_view>
#include <type_traits>

#include "common/por/value_tree.h"

namespace Bench {

namespace {

struct FieldNameEntry {
  FieldNameText text;
};

constexpr std::array<FieldNameEntry, kFieldNameCount> MakeFieldNames() {
  std::array<FieldNameEntry, kFieldNameCount> names{};
  for (size_t i = 0; i < kFieldNameCount; ++i) {
    constexpr char kPrefix[] = "field_";
    for (size_t c = 0; c < 6; ++c) names[i].text[c] = kPrefix[c];
    // Index 107 gives 1, then 10 % 10 = 0, then 7; with the six prefix letters and the terminator
    // this fills all ten characters.
    names[i].text[6] = static_cast<char>('0' + i / 100);
    names[i].text[7] = static_cast<char>('0' + i / 10 % 10);
    names[i].text[8] = static_cast<char>('0' + i % 10);
    names[i].text[9] = '\0';
  }
  return names;
}

constexpr std::array<FieldNameEntry, kFieldNameCount> kFieldNameTable = MakeFieldNames();

constexpr char kMarked[] = "Marked";
constexpr char kRevision[] = "Revision";

class Generator {
 public:
  explicit Generator(uint64_t seed) : random_(seed) {}

  // Counts the root first and then adds whole records, so the tree can end above targetUnits; a
  // target of 0 or 1 leaves the root empty.
  SampleNode MakeRoot(size_t targetUnits) {
    SampleNode root;
    root.kind = SampleNode::Kind::kArray;
    ++units_;
    while (units_ < targetUnits) root.elements.push_back(MakeComposite(1));
    return root;
  }

  size_t Units() const { return units_; }

 private:
  // Uniform in [low, high]; the modulo bias does not matter here, and unlike
  // the standard distributions it gives the same tree with every library.
  size_t Uniform(size_t low, size_t high) {
    // Uniform(5, 20) takes the remainder by 16, which is 0 to 15, and adds 5. The caller must keep
    // low <= high, and the full size_t range would make the divisor 0.
    return low + static_cast<size_t>(random_() % (high - low + 1));
  }

  // Trait nodes are built here directly, not through the Make methods, so they carry no traits
  // themselves and the recursion ends. The second draw happens only after the first hits: 1/64
  // times 1/4 gives the one in 256 for a revision.
  void MaybeAddTraits(SampleNode& node) {
    if (Uniform(0, 63) != 0) return;
    SampleNode marker;
    node.traits.emplace_back(0, std::move(marker));
    ++units_;
    if (Uniform(0, 3) != 0) return;
    SampleNode revision;
    revision.kind = SampleNode::Kind::kQWord;
    revision.qword = Uniform(1, 1000);
    node.traits.emplace_back(1, std::move(revision));
    ++units_;
  }

  SampleNode MakeQWord() {
    SampleNode node;
    node.kind = SampleNode::Kind::kQWord;
    node.qword = random_();
    ++units_;
    MaybeAddTraits(node);
    return node;
  }

  SampleNode MakeString() {
    SampleNode node;
    node.kind = SampleNode::Kind::kString;
    const size_t length = Uniform(0, 24);
    for (size_t i = 0; i < length; ++i) {
      const char letter = static_cast<char>('a' + Uniform(0, 25));
      node.text.push_back(letter);
      // The letters are ASCII, so widening each one yields the same text in UTF-16.
      node.text16.push_back(static_cast<char16_t>(letter));
    }
    ++units_;
    MaybeAddTraits(node);
    return node;
  }

  // Elements are only qwords and strings, so an array never deepens the tree.
  SampleNode MakeArray() {
    SampleNode node;
    node.kind = SampleNode::Kind::kArray;
    ++units_;
    const size_t count = Uniform(5, 20);
    for (size_t i = 0; i < count; ++i)
      node.elements.push_back(Uniform(0, 1) == 0 ? MakeQWord() : MakeString());
    MaybeAddTraits(node);
    return node;
  }

  SampleNode MakeComposite(int depth) {
    SampleNode node;
    node.kind = SampleNode::Kind::kComposite;
    ++units_;
    // The first `count` names of a partial shuffle: distinct names in random
    // order (the containers sort them themselves).
    std::array<uint16_t, kFieldNameCount> order;
    std::iota(order.begin(), order.end(), uint16_t{0});
    const size_t count = Uniform(10, 100);
    for (size_t i = 0; i < count; ++i) {
      // Swaps in a name from position i or later, leaving the earlier positions alone, so no name
      // repeats within a composite. The count of at most 100 stays below the 128 names available.
      std::swap(order[i], order[Uniform(i, kFieldNameCount - 1)]);
      node.members.emplace_back(order[i], MakeValue(depth));
    }
    MaybeAddTraits(node);
    return node;
  }

  // Below depth 3, rolls 0 to 2 nest a composite, 3 to 9 make an array, 10 to 54 a qword and 55 to
  // 99 a string. At depth 3 the rolls 0 to 2 fall through to the array case, which bounds the
  // recursion. Records start at depth 1.
  SampleNode MakeValue(int depth) {
    const size_t roll = Uniform(0, 99);
    if (depth < 3 && roll < 3) return MakeComposite(depth + 1);
    if (roll < 10) return MakeArray();
    if (roll < 55) return MakeQWord();
    return MakeString();
  }

  std::mt19937_64 random_;
  size_t units_ = 0;
};

// The value interface of `unit` when it is a V, else null.
template <class V>
V* As(Por::Construction::Unit& unit) {
  V* result = nullptr;
  // Dispatch hands the lambda the concrete value interface; the type must equal V exactly, since a
  // base class of it would not match.
  Por::Construction::Dispatch(unit, [&](auto& value) {
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, V>) result = &value;
  });
  return result;
}

Por::PropertyName MakeName(uint16_t index, NameMode names) {
  // Passing the array itself makes the name refer to the static table, while the string_view below
  // makes it copy the text.
  if (names == NameMode::kLiteral) return Por::PropertyName(FieldName(index));
  return Por::PropertyName(std::string_view(FieldName(index)));
}

Por::PropertyName MakeTraitName(uint16_t index) {
  if (index == 0) return Por::PropertyName(kMarked);
  return Por::PropertyName(kRevision);
}

// Converts the value alone and ignores the node's own traits, which BuildJson handles. Children go
// back through BuildJson, so their traits are kept.
nlohmann::json BuildJsonValue(const SampleNode& node) {
  switch (node.kind) {
    case SampleNode::Kind::kNil:
      return nlohmann::json();
    case SampleNode::Kind::kQWord:
      return nlohmann::json(node.qword);
    case SampleNode::Kind::kString:
      return nlohmann::json(node.text);
    case SampleNode::Kind::kArray: {
      nlohmann::json array = nlohmann::json::array();
      for (const SampleNode& element : node.elements) array.push_back(BuildJson(element));
      return array;
    }
    case SampleNode::Kind::kComposite: {
      nlohmann::json object = nlohmann::json::object();
      for (const auto& [name, member] : node.members)
        object.emplace(FieldName(name), BuildJson(member));
      return object;
    }
  }
  return nlohmann::json();
}

}  // namespace

const FieldNameText& FieldName(uint16_t index) { return kFieldNameTable[index].text; }

const char* TraitName(uint16_t index) { return index == 0 ? kMarked : kRevision; }

SampleTree GenerateSampleTree(size_t targetUnits, uint64_t seed) {
  Generator generator(seed);
  SampleTree tree;
  tree.root = generator.MakeRoot(targetUnits);
  tree.unitCount = generator.Units();
  return tree;
}

Por::UnitPtr BuildUnits(const SampleNode& node, Por::Construction::UnitFactory& factory,
                        NameMode names) {
  Por::UnitPtr unit;
  switch (node.kind) {
    case SampleNode::Kind::kNil:
      unit = factory.CreateNil();
      break;
    case SampleNode::Kind::kQWord:
      unit = factory.CreateQWord(node.qword);
      break;
    case SampleNode::Kind::kString:
      unit = factory.CreateString(node.text16.data(), node.text16.size());
      break;
    case SampleNode::Kind::kArray: {
      unit = factory.CreateArray();
      // As yields null for any other kind, so the interface asked for must match the Create call
      // just above.
      auto* array = As<Por::Construction::ArrayValue>(*unit);
      for (const SampleNode& element : node.elements)
        array->PushBack(BuildUnits(element, factory, names));
      break;
    }
    case SampleNode::Kind::kComposite: {
      unit = factory.CreateComposite();
      auto* composite = As<Por::Construction::CompositeValue>(*unit);
      for (const auto& [name, member] : node.members)
        composite->Set(
            factory.CreateProperty(MakeName(name, names), BuildUnits(member, factory, names)));
      break;
    }
  }
  // Traits can sit on a unit of any kind, so they are added once here, after the switch has made
  // the unit. Their values are built by the same recursion.
  for (const auto& [name, value] : node.traits)
    unit->GetTraits().Add(
        factory.CreateTrait(MakeTraitName(name), BuildUnits(value, factory, names)));
  return unit;
}

nlohmann::json BuildJson(const SampleNode& node) {
  // A node without traits stays a bare value. A marked qword 5 becomes {"@traits": {"Marked":
  // null}, "@value": 5}.
  if (node.traits.empty()) return BuildJsonValue(node);
  nlohmann::json wrapper = nlohmann::json::object();
  nlohmann::json traits = nlohmann::json::object();
  for (const auto& [name, value] : node.traits) traits.emplace(TraitName(name), BuildJson(value));
  wrapper.emplace("@traits", std::move(traits));
  wrapper.emplace("@value", BuildJsonValue(node));
  return wrapper;
}

}  // namespace Bench
