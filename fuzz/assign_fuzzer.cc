// Assignment over decoded target and source trees. The first byte picks the
// factory and where the source comes from: a decoded tree, a copy of the
// target with some values changed (so that most of it fits), or a unit
// inside the target itself, reached by decoded steps. The result is checked
// against a model of assignment on plain trees (value_tree_model.h): the
// same refusal with the target unchanged, or the target the model gives
// when it is assigned a snapshot of the source taken before the call.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "common/error.h"
#include "common/por/assign.h"
#include "common/por/host_factory_test_support.h"
#include "common/por/in_memory_unit_factory.h"
#include "common/por/item_processor.h"
#include "common/por/value_tree.h"
#include "fuzz/value_tree_model.h"

namespace {

using model::Node;
using Por::UnitPtr;
using Por::Construction::UnitFactory;
using Por::Testing::HostFactory;

UnitFactory& AddonFactory() { return Por::Construction::GetSharedUnitFactory(); }

constexpr uint32_t kPropertyNotFound = 0x00FA0010;
constexpr uint32_t kTypeMismatch = 0x00FA0011;
constexpr uint32_t kCannotBeAssigned = 0x00FA0012;

// Every source trait has an equal trait of the same name in the target.
bool TraitsIncluded(const Node& source, const Node& target, UnitFactory& factory) {
  for (const model::Named& wanted : source.traits) {
    bool found = false;
    for (const model::Named& trait : target.traits) {
      found =
          found || (trait.name == wanted.name && model::Equal(*trait.node, *wanted.node, factory));
    }
    if (!found) return false;
  }
  return true;
}

// The check pass: the first refusal, in the order the assignment meets the
// units (each property's subtree before the next property), or 0.
uint32_t Check(const Node& target, const Node& source, UnitFactory& factory) {
  if (target.type != source.type) return kTypeMismatch;
  if (target.type != Por::kCompositeIndex) return 0;
  for (const model::Named& property : source.properties) {
    const Node* partner = model::FindProperty(const_cast<Node&>(target), property.name);
    if (partner == nullptr) return kPropertyNotFound;
    if (!TraitsIncluded(*property.node, *partner, factory)) return kCannotBeAssigned;
    if (const uint32_t refusal = Check(*partner, *property.node, factory)) return refusal;
  }
  return 0;
}

uint32_t ModelAssign(Node& target, const Node& source, UnitFactory& factory) {
  if (!TraitsIncluded(source, target, factory)) return kCannotBeAssigned;
  if (const uint32_t refusal = Check(target, source, factory)) return refusal;
  struct Perform {
    static void Into(Node& target, const Node& source) {
      target.bits = source.bits;
      target.text = source.text;
      target.blob = source.blob;
      target.guid = source.guid;
      target.error = source.error;
      if (target.type == Por::kArrayIndex) {
        target.elements.clear();
        for (const model::NodePtr& element : source.elements)
          target.elements.push_back(model::Copy(*element));
      }
      for (const model::Named& property : source.properties) {
        Into(*model::FindProperty(target, property.name), *property.node);
      }
    }
  };
  Perform::Into(target, source);
  return 0;
}

// Changes some values of `node` in place, as the bytes say: keep, another
// value of the same type, or another type.
void Mutate(Node& node, model::TreeDecoder& decoder, const uint8_t* data, size_t size,
            size_t& position) {
  const uint8_t choice = position < size ? data[position++] : 0;
  switch (choice % 8) {
    case 1:
      node.bits ^= 1;
      node.text.push_back(u'm');
      break;
    case 2:
      if (node.type != Por::kArrayIndex && node.type != Por::kCompositeIndex)
        node = std::move(*decoder.Decode(1));
      return;
    case 3:
      node.traits.push_back({"t", std::make_unique<Node>()});
      break;
    default:
      break;
  }
  for (model::NodePtr& element : node.elements) Mutate(*element, decoder, data, size, position);
  for (model::Named& property : node.properties)
    Mutate(*property.node, decoder, data, size, position);
}

// The unit reached from `unit` by the steps: each picks a property or an
// element by position; a unit with neither ends the walk.
template <class UnitT, class Children>
UnitT* Descend(UnitT* unit, const uint8_t* steps, size_t count, const Children& children) {
  for (size_t i = 0; i < count; ++i) {
    std::vector<UnitT*> next = children(*unit);
    if (next.empty()) break;
    unit = next[steps[i] % next.size()];
  }
  return unit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  const uint8_t mode = data[0];
  UnitFactory& factory = (mode & 1) != 0 ? HostFactory() : AddonFactory();
  model::TreeDecoder decoder(data + 1, size - 1);
  // The real target, and its model in the order the real units list their
  // members.
  UnitPtr target = model::ToUnit(*decoder.Decode(), factory);
  model::NodePtr expected = model::FromUnit(*target, factory);
  const model::NodePtr before = model::Copy(*expected);

  UnitPtr ownSource;
  const Por::View::Unit* source = nullptr;
  model::NodePtr snapshot;
  switch ((mode >> 1) % 3) {
    case 0:
      ownSource = model::ToUnit(*decoder.Decode(), factory);
      break;
    case 1: {
      model::NodePtr changed = model::Copy(*expected);
      size_t position = 1 + decoder.Position();
      model::TreeDecoder values(data + std::min(position, size), size - std::min(position, size));
      Mutate(*changed, values, data, size, position);
      ownSource = model::ToUnit(*changed, factory);
      break;
    }
    default: {
      const size_t start = std::min<size_t>(1 + decoder.Position(), size);
      const size_t steps = std::min<size_t>(size - start, 4);
      source = Descend<const Por::View::Unit>(
          target.get(), data + start, steps, [](const Por::View::Unit& unit) {
            std::vector<const Por::View::Unit*> children;
            auto collect =
                Por::MakeItemProcessor<const Por::View::Unit>([&](const Por::View::Unit& child) {
                  children.push_back(&child);
                  return false;
                });
            auto properties = Por::MakeItemProcessor<const Por::View::Property>(
                [&](const Por::View::Property& p) {
                  children.push_back(&p.GetUnit());
                  return false;
                });
            Por::View::Dispatch(unit, [&](const auto& value) {
              using V = std::remove_cvref_t<decltype(value)>;
              if constexpr (std::is_same_v<V, Por::View::ArrayValue>) value.ForEach(collect);
              if constexpr (std::is_same_v<V, Por::View::CompositeValue>) value.ForEach(properties);
            });
            return children;
          });
      break;
    }
  }
  if (ownSource != nullptr) source = ownSource.get();
  // The model assigns a snapshot of the source as it is before the call.
  snapshot = model::FromUnit(*source, factory);
  const uint32_t modelled = ModelAssign(*expected, *snapshot, factory);

  uint32_t refused = 0;
  try {
    Por::Util::AssignUnit(*target, *source, factory);
  } catch (const Common::Error& error) {
    refused = error.GetCode();
  }
  if (refused != modelled) std::abort();
  model::ExpectTree(target.get(), refused == 0 ? expected.get() : before.get(), factory);
  return 0;
}
