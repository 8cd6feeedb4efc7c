// MatchPattern on a source tree and a pattern tree decoded from the input.
//
// The first byte chooses the factories (in-memory or the host's libpor.so,
// for the source and the pattern apart, and mixed within each tree); then
// come the source and the pattern, each one node in this prefix form:
//
//   kind byte        % 10: nil, boolean, byte, sdword, sqword, double,
//                    string, blob, array, composite
//   value            one byte for the scalars (the double is a small
//                    fraction, or NaN), a length byte and that many units
//                    from a small alphabet (with "%" and "_") for strings
//   children         arrays and composites: a count byte (% 5), then each
//                    element, or each property as a name byte and a node
//   traits           a count byte (% 4), then per trait a name byte (one of
//                    the twenty operator names, the marker names, the range
//                    names or an unknown one) and a node
//
// Input that ends early ends every open node with nothing more, so every
// input decodes. Matching must either answer or throw the pattern errors
// (0x00FA000E, 0x00FA0020) as Por::ModuleError; nothing else may escape.
// The trees are also matched against themselves and printed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "common/por/in_memory_unit_factory.h"
#include "common/por/module_error.h"
#include "common/por/unit_match.h"
#include "common/por/unit_printer.h"
#include "common/por/value_tree.h"
#include "common/runtime/host_libraries.h"

namespace {

constexpr const char* kNames[] = {
    "AnyValue",
    "EqualValue",
    "Less",
    "LessEqual",
    "Greater",
    "GreaterEqual",
    "Between",
    "In",
    "ValueIn",
    "IncludedInArray",
    "ValueIncludedInArray",
    "HasIntersection",
    "Like",
    "DirectRelative",
    "Not",
    "Or",
    "Is",
    "PrimaryKey",
    "ForeignKey",
    "Source",
    "Searchable",
    "From",
    "To",
    "first",
    "second",
    "a",
    "Unknown",
};
constexpr size_t kNameCount = sizeof(kNames) / sizeof(kNames[0]);
constexpr char16_t kAlphabet[] = u"ab%_";
// Deep enough for every operator and sub-pattern; keeps one input cheap.
constexpr int kMaxDepth = 64;

class Decoder {
 public:
  Decoder(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // The two factories that the following nodes take turns with.
  void Use(Por::Construction::UnitFactory** factories) { factories_ = factories; }

  Por::UnitPtr Node(int depth) {
    Por::Construction::UnitFactory& factory = *factories_[Next() % 2];
    Por::UnitPtr unit = Value(factory, depth);
    const size_t traits = depth < kMaxDepth ? Next() % 4 : 0;
    for (size_t i = 0; i < traits && !AtEnd(); ++i) {
      const char* name = kNames[Next() % kNameCount];
      unit->GetTraits().Add(
          factory.CreateTrait(Por::PropertyName(std::string_view(name)), Node(depth + 1)));
    }
    return unit;
  }

 private:
  bool AtEnd() const { return position_ >= size_; }
  uint8_t Next() { return AtEnd() ? 0 : data_[position_++]; }

  Por::UnitPtr Value(Por::Construction::UnitFactory& factory, int depth) {
    switch (Next() % 10) {
      case 0:
        return factory.CreateNil();
      case 1:
        return factory.CreateBoolean(Next() % 2 == 1);
      case 2:
        return factory.CreateByte(Next());
      case 3:
        return factory.CreateSDWord(static_cast<int8_t>(Next()));
      case 4:
        return factory.CreateSQWord(static_cast<int8_t>(Next()));
      case 5: {
        const uint8_t byte = Next();
        return factory.CreateDouble(byte == 255 ? __builtin_nan("") : byte / 8.0);
      }
      case 6: {
        std::u16string text;
        for (size_t length = Next() % 16; length > 0 && !AtEnd(); --length)
          text.push_back(kAlphabet[Next() % 4]);
        return factory.CreateString(text.data(), text.size());
      }
      case 7:
        return factory.CreateBlob(Por::Blob(Next() % 4, 0x5A));
      case 8: {
        Por::UnitPtr array = factory.CreateArray();
        auto* elements = Por::Construction::GetIf<Por::Construction::ArrayValue>(*array);
        const size_t count = depth < kMaxDepth ? Next() % 5 : 0;
        for (size_t i = 0; i < count && !AtEnd(); ++i) elements->PushBack(Node(depth + 1));
        return array;
      }
      default: {
        Por::UnitPtr composite = factory.CreateComposite();
        auto* properties = Por::Construction::GetIf<Por::Construction::CompositeValue>(*composite);
        const size_t count = depth < kMaxDepth ? Next() % 5 : 0;
        for (size_t i = 0; i < count && !AtEnd(); ++i) {
          const char* name = kNames[Next() % kNameCount];
          properties->Set(
              factory.CreateProperty(Por::PropertyName(std::string_view(name)), Node(depth + 1)));
        }
        return composite;
      }
    }
  }

  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
  Por::Construction::UnitFactory** factories_ = nullptr;
};

// Matches, accepting only the pattern errors.
void Match(const Por::View::Unit& source, const Por::View::Unit& pattern) {
  try {
    (void)Por::Util::MatchPattern(source, pattern);
  } catch (const Por::ModuleError& error) {
    const uint32_t code = error.GetCode();
    if (code != 0x00FA000E && code != 0x00FA0020) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Por::Construction::UnitFactory* host = nullptr;
  GetPorViewUnitFactory(&host);
  if (host == nullptr) std::abort();
  Por::Construction::UnitFactory* ours = &Por::Construction::GetSharedUnitFactory();
  // Bit 0: the source's factories mix; bit 1: the pattern's. Otherwise each
  // tree takes the host's factory when bit 2 (source) or bit 3 (pattern) is
  // set.
  const uint8_t choice = data[0];
  Por::Construction::UnitFactory* sourceFactories[2] = {ours, (choice & 1) != 0 ? host : ours};
  Por::Construction::UnitFactory* patternFactories[2] = {host, (choice & 2) != 0 ? ours : host};
  if ((choice & 4) != 0) sourceFactories[0] = host;
  if ((choice & 8) != 0) patternFactories[0] = ours;

  Decoder decoder(data + 1, size - 1);
  decoder.Use(sourceFactories);
  const Por::UnitPtr source = decoder.Node(0);
  decoder.Use(patternFactories);
  const Por::UnitPtr pattern = decoder.Node(0);

  Match(*source, *pattern);
  Match(*pattern, *pattern);
  Match(*source, *source);

  std::ostringstream printed;
  Por::Util::PrintUnit(*source, "", printed, true);
  Por::Util::PrintUnit(*pattern, "", printed, false);
  return 0;
}
