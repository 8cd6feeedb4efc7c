// Small builders for the value-tree algorithm tests: units of every type,
// arrays, composites and traits, made through the UnitFactory interface only
// by the in-memory factory, or by another one while a UsingFactory is alive
// (the host's, or one that mixes both).
//
//   Por::UnitPtr unit = Comp({{"a", SDWord(1)}, {"b", Arr(Str(u"x"), Str(u"y"))}});
//   unit = WithTrait(std::move(unit), "T", Nil());
#ifndef COMMON_POR_ALGORITHM_TEST_SUPPORT_H_
#define COMMON_POR_ALGORITHM_TEST_SUPPORT_H_

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/guid.h"
#include "common/line_tag.h"
#include "common/por/every_type_test_support.h"
#include "common/por/forwarding_factory_test_support.h"
#include "common/por/host_factory_test_support.h"
#include "common/por/in_memory_unit_factory.h"
#include "common/por/module_error.h"
#include "common/por/types_mismatch.h"
#include "common/por/value_tree.h"

namespace Por::Testing {

// HostFactory: host_factory_test_support.h.

// Forwards each creation to the add-on's and the host's factory in turn, so
// that a tree built with it holds units, properties and traits of both at
// every level, as the add-on's trees do once host units are put into them.
class AlternatingFactory final : public Por::Testing::ForwardingFactory {
 public:
 private:
  Por::Construction::UnitFactory& Next() override {
    hostNext_ = !hostNext_;
    return hostNext_ ? HostFactory() : Por::Construction::GetSharedUnitFactory();
  }
  bool hostNext_ = false;
};

namespace Detail {
inline Por::Construction::UnitFactory*& CurrentFactory() {
  static Por::Construction::UnitFactory* current = nullptr;
  return current;
}
}  // namespace Detail

// The factory the builders below use: the add-on's shared in-memory factory
// unless a UsingFactory is alive.
inline Por::Construction::UnitFactory& Factory() {
  Por::Construction::UnitFactory* current = Detail::CurrentFactory();
  return current != nullptr ? *current : Por::Construction::GetSharedUnitFactory();
}

// Makes the builders use `factory` for its lifetime (one thread only).
class UsingFactory {
 public:
  explicit UsingFactory(Por::Construction::UnitFactory& factory)
      : previous_(Detail::CurrentFactory()) {
    Detail::CurrentFactory() = &factory;
  }
  ~UsingFactory() { Detail::CurrentFactory() = previous_; }
  UsingFactory(const UsingFactory&) = delete;
  UsingFactory& operator=(const UsingFactory&) = delete;

 private:
  Por::Construction::UnitFactory* previous_;
};

// The three kinds of trees the algorithms must handle alike, for
// parameterised tests: INSTANTIATE_TEST_SUITE_P(..., ::testing::ValuesIn(kFactoryKinds)).
enum class FactoryKind { kAddon, kHost, kMixed };
inline constexpr FactoryKind kFactoryKinds[] = {FactoryKind::kAddon, FactoryKind::kHost,
                                                FactoryKind::kMixed};

inline Por::Construction::UnitFactory& FactoryOf(FactoryKind kind) {
  static AlternatingFactory mixed;
  switch (kind) {
    case FactoryKind::kAddon:
      return Por::Construction::GetSharedUnitFactory();
    case FactoryKind::kHost:
      return HostFactory();
    case FactoryKind::kMixed:
      break;
  }
  return mixed;
}

inline const char* NameOf(FactoryKind kind) {
  switch (kind) {
    case FactoryKind::kAddon:
      return "Addon";
    case FactoryKind::kHost:
      return "Host";
    case FactoryKind::kMixed:
      break;
  }
  return "Mixed";
}

inline Por::UnitPtr Nil() { return Factory().CreateNil(); }
inline Por::UnitPtr Boolean(bool v) { return Factory().CreateBoolean(v); }
inline Por::UnitPtr Byte(unsigned char v) { return Factory().CreateByte(v); }
inline Por::UnitPtr SByte(signed char v) { return Factory().CreateSByte(v); }
inline Por::UnitPtr Word(unsigned short v) { return Factory().CreateWord(v); }
inline Por::UnitPtr SWord(short v) { return Factory().CreateSWord(v); }
inline Por::UnitPtr DWord(unsigned int v) { return Factory().CreateDWord(v); }
inline Por::UnitPtr SDWord(int v) { return Factory().CreateSDWord(v); }
inline Por::UnitPtr QWord(unsigned long long v) { return Factory().CreateQWord(v); }
inline Por::UnitPtr SQWord(long long v) { return Factory().CreateSQWord(v); }
inline Por::UnitPtr Double(double v) { return Factory().CreateDouble(v); }
inline Por::UnitPtr BlobUnit(const Por::Blob& v) { return Factory().CreateBlob(v); }
inline Por::UnitPtr GuidUnit(const Por::Guid& v) { return Factory().CreateGuid(v); }
inline Por::UnitPtr Str(const Common::String& v) {
  return Factory().CreateString(v.data(), v.size());
}
inline Por::UnitPtr ErrorUnit(const Common::Error& v) { return Factory().CreateError(v); }
inline Por::UnitPtr ErrorUnit(uint32_t code) {
  static constexpr Common::LineTag kTag =
      Common::MakeLineTag("common/por/algorithm_test", "Test", 1);
  return Factory().CreateError(Common::Error(code, kTag));
}

namespace Detail {

inline void Push(Por::Construction::ArrayValue&) {}
template <class... Rest>
void Push(Por::Construction::ArrayValue& array, Por::UnitPtr first, Rest&&... rest) {
  array.PushBack(std::move(first));
  Push(array, std::forward<Rest>(rest)...);
}

}  // namespace Detail

// An array of the given units, in order.
template <class... Units>
Por::UnitPtr Arr(Units&&... elements) {
  Por::UnitPtr unit = Factory().CreateArray();
  Detail::Push(Por::Construction::Get<Por::Construction::ArrayValue>(*unit),
               std::forward<Units>(elements)...);
  return unit;
}

struct Member {
  std::string name;
  Por::UnitPtr unit;
};

// A composite of the given members (moved out of the vector).
inline Por::UnitPtr Comp(std::vector<Member> members = {}) {
  Por::UnitPtr unit = Factory().CreateComposite();
  auto& composite = Por::Construction::Get<Por::Construction::CompositeValue>(*unit);
  for (Member& member : members) {
    composite.Set(Factory().CreateProperty(Por::PropertyName(std::string_view(member.name)),
                                           std::move(member.unit)));
  }
  return unit;
}

// Members of a composite literal: Comp(Members("a", SDWord(1), "b", Nil())).
inline void AddMembers(std::vector<Member>&) {}
template <class... Rest>
void AddMembers(std::vector<Member>& members, const char* name, Por::UnitPtr unit, Rest&&... rest) {
  members.push_back({name, std::move(unit)});
  AddMembers(members, std::forward<Rest>(rest)...);
}
template <class... Args>
Por::UnitPtr Obj(Args&&... args) {
  std::vector<Member> members;
  AddMembers(members, std::forward<Args>(args)...);
  return Comp(std::move(members));
}

// `unit` with one more trait `name` holding `value`.
inline Por::UnitPtr WithTrait(Por::UnitPtr unit, const char* name, Por::UnitPtr value) {
  unit->GetTraits().Add(
      Factory().CreateTrait(Por::PropertyName(std::string_view(name)), std::move(value)));
  return unit;
}

// One unit of each of the 17 types, in type-index order; all distinct from
// the defaults of their type.
inline std::vector<Por::UnitPtr> OneOfEachType() {
  return Por::Testing::MakeUnitOfEveryType(Factory());
}

// What an action threw: the error, whether it was thrown as Por::ModuleError,
// and whether anything was thrown at all.
struct Caught {
  Common::Error error;
  bool moduleError = false;
  bool thrown = false;
};

inline Caught CatchError(const std::function<void()>& action) {
  Caught caught;
  try {
    action();
  } catch (const Por::ModuleError& error) {
    caught = {error, true, true};
  } catch (const Common::Error& error) {
    caught = {error, false, true};
  }
  return caught;
}

// True when `error`'s first node carries the line tag (file, function, line).
inline bool HasTag(const Common::Error& error, const char* file, const char* function,
                   uint32_t line) {
  const Common::ErrorNode* node = error.GetNode();
  return node != nullptr && std::strcmp(node->tag.file, file) == 0 &&
         std::strcmp(node->tag.function, function) == 0 && node->tag.line == line &&
         node->tag.code == Common::MakeLineTag(file, function, line).code;
}

}  // namespace Por::Testing

#endif  // COMMON_POR_ALGORITHM_TEST_SUPPORT_H_
