#include "common/por/unit_match.h"

#include <cstring>
#include <string>

#include "common/por/equality.h"
#include "common/por/value_getter.h"
#include "common/por/value_tree.h"
#include "common/utf.h"

namespace Por::Util {
namespace {

constexpr char kFirst[] = "first";
constexpr char kSecond[] = "second";

// Stops at the first element that the predicate finds equal to the wanted
// unit.
template <class Equal>
class EqualUnitFinder final : public ItemProcessor<const View::Unit> {
 public:
  explicit EqualUnitFinder(const View::Unit& wanted) : wanted_(wanted) {}
  bool Process(const View::Unit& element) override {
    found = Equal()(element, wanted_);
    return found;
  }
  bool found = false;

 private:
  const View::Unit& wanted_;
};

template <class Equal>
class ArrayInclusionChecker final : public View::NullVisitor {
 public:
  explicit ArrayInclusionChecker(const View::Unit& wanted) : finder_(wanted) {}
  using View::NullVisitor::Visit;
  void Visit(const View::ArrayValue& array) override { array.ForEach(finder_); }
  bool Found() const { return finder_.found; }

 private:
  EqualUnitFinder<Equal> finder_;
};

template <class Equal>
bool IsIncluded(const View::Unit& array, const View::Unit& unit) {
  ArrayInclusionChecker<Equal> checker(unit);
  array.Accept(checker);
  return checker.Found();
}

// Records the unit of the property it is given.
class ResultObserver final : public ItemProcessor<const View::Property> {
 public:
  bool Process(const View::Property& property) override {
    found = &property.GetUnit();
    return true;
  }
  const View::Unit* found = nullptr;
};

// Per key-value element: reads "first" and, when it names the key, "second".
class KeyValueAccessor final : public View::NullVisitor {
 public:
  explicit KeyValueAccessor(const PropertyName& name) : name_(name) {}
  using View::NullVisitor::Visit;
  void Visit(const View::CompositeValue& element) override {
    ResultObserver first;
    if (!element.Find(kFirst, first)) return;
    static const Common::String kEmpty;
    if (Common::ToUtf8(GetStringOr(*first.found, kEmpty)) != name_.GetText()) return;
    matched = true;
    ResultObserver second;
    element.Find(kSecond, second);
    result = second.found;
  }
  bool matched = false;
  const View::Unit* result = nullptr;

 private:
  const PropertyName& name_;
};

// Walks the elements of a key-value array until one matches.
class ArrayItemsProcessor final : public ItemProcessor<const View::Unit> {
 public:
  explicit ArrayItemsProcessor(const PropertyName& name) : name_(name) {}
  bool Process(const View::Unit& element) override {
    KeyValueAccessor accessor(name_);
    element.Accept(accessor);
    result = accessor.result;
    return accessor.matched;
  }
  const View::Unit* result = nullptr;

 private:
  const PropertyName& name_;
};

class MapElementFinder final : public View::NullVisitor {
 public:
  explicit MapElementFinder(const PropertyName& name) : name_(name) {}
  using View::NullVisitor::Visit;
  void Visit(const View::CompositeValue& composite) override {
    ResultObserver observer;
    composite.Find(name_, observer);
    result = observer.found;
  }
  void Visit(const View::ArrayValue& array) override {
    ArrayItemsProcessor items(name_);
    array.ForEach(items);
    result = items.result;
  }
  const View::Unit* result = nullptr;

 private:
  const PropertyName& name_;
};

}  // namespace

bool IsIncludedInArray(const View::Unit& array, const View::Unit& unit) {
  return IsIncluded<UnitEqual>(array, unit);
}

bool IsValueIncludedInArray(const View::Unit& array, const View::Unit& unit) {
  return IsIncluded<UnitValueEqual>(array, unit);
}

const View::Unit* FindMember(const View::Unit* unit, const PropertyName& name) {
  if (unit == nullptr) return nullptr;
  MapElementFinder finder(name);
  unit->Accept(finder);
  return finder.result;
}

}  // namespace Por::Util
