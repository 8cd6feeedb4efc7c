// Unit builders bound to one factory, for tests that run the same case on
// units of the in-memory factory, of the host's factory (libpor.so) and on
// trees that mix the two.
//
//   Maker make(HostFactory());
//   Por::UnitPtr unit = make.Obj("a", make.SDWord(1), "b", make.Arr(make.Str(u"x")));
//   unit = make.WithTrait(std::move(unit), "K", make.Boolean(true));
//
// Only the UnitFactory interface is used, so every unit is reached through
// its interfaces, as the add-on reaches the host's units.
#ifndef COMMON_POR_FACTORY_UNITS_TEST_SUPPORT_H_
#define COMMON_POR_FACTORY_UNITS_TEST_SUPPORT_H_

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/guid.h"
#include "common/por/host_factory_test_support.h"
#include "common/por/in_memory_unit_factory.h"
#include "common/por/types_mismatch.h"
#include "common/por/value_tree.h"

namespace Por::Testing {

inline Por::Construction::UnitFactory& AddonFactory() {
  return Por::Construction::GetSharedUnitFactory();
}

// HostFactory: host_factory_test_support.h.

class Maker {
 public:
  explicit Maker(Por::Construction::UnitFactory& factory) : factory_(&factory) {}

  Por::Construction::UnitFactory& Factory() const { return *factory_; }

  Por::UnitPtr Nil() const { return factory_->CreateNil(); }
  Por::UnitPtr Boolean(bool v) const { return factory_->CreateBoolean(v); }
  Por::UnitPtr Byte(unsigned char v) const { return factory_->CreateByte(v); }
  Por::UnitPtr SByte(signed char v) const { return factory_->CreateSByte(v); }
  Por::UnitPtr Word(unsigned short v) const { return factory_->CreateWord(v); }
  Por::UnitPtr SWord(short v) const { return factory_->CreateSWord(v); }
  Por::UnitPtr DWord(unsigned int v) const { return factory_->CreateDWord(v); }
  Por::UnitPtr SDWord(int v) const { return factory_->CreateSDWord(v); }
  Por::UnitPtr QWord(unsigned long long v) const { return factory_->CreateQWord(v); }
  Por::UnitPtr SQWord(long long v) const { return factory_->CreateSQWord(v); }
  Por::UnitPtr Double(double v) const { return factory_->CreateDouble(v); }
  Por::UnitPtr BlobUnit(const Por::Blob& v) const { return factory_->CreateBlob(v); }
  Por::UnitPtr GuidUnit(const Por::Guid& v) const { return factory_->CreateGuid(v); }
  Por::UnitPtr Str(std::u16string_view v) const {
    return factory_->CreateString(v.data(), v.size());
  }
  Por::UnitPtr ErrorUnit(const Common::Error& v) const { return factory_->CreateError(v); }

  // An array of the given units, in order.
  template <class... Units>
  Por::UnitPtr Arr(Units&&... elements) const {
    Por::UnitPtr unit = factory_->CreateArray();
    Por::Construction::ArrayValue& array =
        Por::Construction::Get<Por::Construction::ArrayValue>(*unit);
    (array.PushBack(std::forward<Units>(elements)), ...);
    return unit;
  }

  // An array of the units of `elements` (moved out).
  Por::UnitPtr ArrOf(std::vector<Por::UnitPtr> elements) const {
    Por::UnitPtr unit = factory_->CreateArray();
    Por::Construction::ArrayValue& array =
        Por::Construction::Get<Por::Construction::ArrayValue>(*unit);
    for (Por::UnitPtr& element : elements) array.PushBack(std::move(element));
    return unit;
  }

  // A composite of name, unit pairs: Obj("a", SDWord(1), "b", Nil()).
  template <class... Members>
  Por::UnitPtr Obj(Members&&... members) const {
    Por::UnitPtr unit = factory_->CreateComposite();
    Add(Por::Construction::Get<Por::Construction::CompositeValue>(*unit),
        std::forward<Members>(members)...);
    return unit;
  }

  // `unit` with one more trait `name` holding `value`.
  Por::UnitPtr WithTrait(Por::UnitPtr unit, std::string_view name, Por::UnitPtr value) const {
    unit->GetTraits().Add(factory_->CreateTrait(Por::PropertyName(name), std::move(value)));
    return unit;
  }

 private:
  void Add(Por::Construction::CompositeValue&) const {}
  template <class... Rest>
  void Add(Por::Construction::CompositeValue& composite, std::string_view name, Por::UnitPtr unit,
           Rest&&... rest) const {
    composite.Set(factory_->CreateProperty(Por::PropertyName(name), std::move(unit)));
    Add(composite, std::forward<Rest>(rest)...);
  }

  Por::Construction::UnitFactory* factory_;
};

// The ways a test can build its trees: each factory alone, and mixed trees
// whose containers come from one factory and whose members alternate.
struct FactoryPair {
  const char* description;
  Por::Construction::UnitFactory* first;   // the source (or the tree's top)
  Por::Construction::UnitFactory* second;  // the pattern (or the tree's members)
};

// Destroys `tree`, a chain in which every unit has at most one child (one
// property, one element or one trait), from the bottom up, so that no
// destructor recurses: deep chains are taken apart on small stacks.
inline void DismantleChain(Por::UnitPtr tree) {
  std::vector<Por::Construction::Unit*> levels;
  for (Por::Construction::Unit* unit = tree.get(); unit != nullptr;) {
    levels.push_back(unit);
    Por::Construction::Unit* next = nullptr;
    Por::Construction::Dispatch(*unit, [&](auto& value) {
      using V = std::decay_t<decltype(value)>;
      if constexpr (std::is_same_v<V, Por::Construction::CompositeValue>) {
        auto child = Por::MakeItemProcessor<Por::Construction::Property>(
            [&](Por::Construction::Property& property) {
              next = &property.GetUnit();
              return true;
            });
        value.ForEach(child);
      } else if constexpr (std::is_same_v<V, Por::Construction::ArrayValue>) {
        auto child =
            Por::MakeItemProcessor<Por::Construction::Unit>([&](Por::Construction::Unit& element) {
              next = &element;
              return true;
            });
        value.ForEach(child);
      }
    });
    if (next == nullptr) {
      auto trait =
          Por::MakeItemProcessor<const Por::View::Trait>([&](const Por::View::Trait& found) {
            // Traits are immutable views; the unit below is only taken apart.
            next = const_cast<Por::Construction::Unit*>(
                dynamic_cast<const Por::Construction::Unit*>(&found.GetUnit()));
            return true;
          });
      unit->GetTraits().ForEach(trait);
    }
    unit = next;
  }
  for (size_t level = levels.size(); level-- > 0;) {
    Por::Construction::Unit& unit = *levels[level];
    std::vector<std::string> names;
    auto collect = Por::MakeItemProcessor<const Por::View::Trait>(
        [&](const Por::View::Trait& trait) { names.emplace_back(trait.GetName().GetText()); });
    unit.GetTraits().ForEach(collect);
    for (const std::string& name : names)
      unit.GetTraits().Remove(Por::PropertyName(std::string_view(name)));
    Por::Construction::Dispatch(unit, [](auto& value) {
      using V = std::decay_t<decltype(value)>;
      if constexpr (std::is_same_v<V, Por::Construction::CompositeValue>) {
        std::vector<std::string> properties;
        auto collectNames = Por::MakeItemProcessor<Por::Construction::Property>(
            [&](Por::Construction::Property& property) {
              properties.emplace_back(property.GetName().GetText());
            });
        value.ForEach(collectNames);
        for (const std::string& name : properties)
          value.Remove(Por::PropertyName(std::string_view(name)));
      } else if constexpr (std::is_same_v<V, Por::Construction::ArrayValue>) {
        value.Clear();
      }
    });
  }
}

inline std::vector<FactoryPair> FactoryPairs() {
  return {{"in-memory units", &AddonFactory(), &AddonFactory()},
          {"host units", &HostFactory(), &HostFactory()},
          {"in-memory and host units", &AddonFactory(), &HostFactory()},
          {"host and in-memory units", &HostFactory(), &AddonFactory()}};
}

}  // namespace Por::Testing

#endif  // COMMON_POR_FACTORY_UNITS_TEST_SUPPORT_H_
