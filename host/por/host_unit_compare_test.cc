// Tests of the host's own unit ordering and equality, on units of the
// host's factory.
#include "host/por/host_unit_compare.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.h"
#include "common/guid.h"
#include "common/por/array_value.h"
#include "common/por/composite_value.h"
#include "common/por/traits.h"
#include "common/por/unit_visitor_adaptor.h"
#include "host/por/host_unit_factory.h"

namespace {

using Por::UnitPtr;

// Goes into the line tags that Failure gives its errors.
constexpr char kFile[] = "host/por/host_unit_compare_test";

Por::Construction::UnitFactory& Factory() { return PorHost::GetHostUnitFactory(); }

// Takes the elements by value and moves them out one by one, so ownership passes from the vector
// to the new array unit. The order of the vector becomes the order of the array.
UnitPtr Array(std::vector<UnitPtr> elements) {
  UnitPtr unit = Factory().CreateArray();
  // Dispatch hands the lambda the interface of the unit's own type. The lambda is compiled for the
  // other value types too, so `if constexpr` keeps PushBack out of the instantiations that have no
  // such method.
  Por::Construction::Dispatch(*unit, [&](auto& value) {
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, Por::Construction::ArrayValue>) {
      for (UnitPtr& element : elements) value.PushBack(std::move(element));
    }
  });
  return unit;
}

// A composite of qword properties.
UnitPtr Composite(std::initializer_list<std::pair<const char*, unsigned long long>> properties) {
  UnitPtr unit = Factory().CreateComposite();
  Por::Construction::Dispatch(*unit, [&](auto& value) {
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>,
                                 Por::Construction::CompositeValue>) {
      for (const auto& [name, number] : properties) {
        // The name goes through a string_view, so the property gets its own copy of the text
        // instead of keeping the pointer, as it does for a literal.
        value.Set(Factory().CreateProperty(Por::PropertyName(std::string_view(name)),
                                           Factory().CreateQWord(number)));
      }
    }
  });
  return unit;
}

// Takes the unit and gives it back, so calls can be nested to put several traits on one unit, as
// in WithTrait(WithTrait(Q(1), "T", Q(1)), "T", Q(2)).
UnitPtr WithTrait(UnitPtr unit, const char* name, UnitPtr value) {
  unit->GetTraits().Add(
      Factory().CreateTrait(Por::PropertyName(std::string_view(name)), std::move(value)));
  return unit;
}

// Gathers units into a vector by moving them. A braced vector initializer would not do, since the
// elements of an initializer list are const and cannot be moved from. The fold runs left to right,
// so List(Q(1), Q(2)) keeps 1 before 2.
template <class... Units>
std::vector<UnitPtr> List(Units... units) {
  std::vector<UnitPtr> list;
  (list.push_back(std::move(units)), ...);
  return list;
}

UnitPtr Q(unsigned long long value) { return Factory().CreateQWord(value); }
// A qword carrying `count` traits T0, T1, ... each holding qword 1, but the
// last, which holds `last`: more traits than a comparison keeps in place.
UnitPtr ManyTraits(int count, unsigned long long last) {
  UnitPtr unit = Q(1);
  // ManyTraits(10, 3) gives T0 to T8 the value 1 and T9 the value 3. Two such units with different
  // `last` values therefore differ in their tenth trait alone.
  for (int i = 0; i < count; ++i) {
    std::string name = "T";
    name.append(std::to_string(i));
    unit = WithTrait(std::move(unit), name.c_str(), Q(i + 1 == count ? last : 1));
  }
  return unit;
}

// The length stops at the first NUL, so a text given here cannot hold an embedded one.
UnitPtr S(const char16_t* text) {
  return Factory().CreateString(text, std::char_traits<char16_t>::length(text));
}
UnitPtr B(std::vector<unsigned char> bytes) { return Factory().CreateBlob(bytes); }

// The caller picks message and line, so two errors can share a code and still differ in message
// and tag. Comparison is expected to ignore that difference.
Common::Error Failure(uint32_t code, const char* message, uint32_t line) {
  return Common::Error(code, message, Common::MakeLineTag(kFile, "Failure", line));
}

// Builds an error with one sub-error. With equal outer codes, as in Chain(7, 1) against Chain(7,
// 2), the comparison has to go on to the cause.
Common::Error Chain(uint32_t code, uint32_t causeCode) {
  Common::Error error = Failure(code, "outer", 1);
  error.SetCause(Failure(causeCode, "inner", 2));
  return error;
}

// One row of the table. The operands are functions, not units, so the loop builds two separate
// objects for a row; a unit compared with itself would count as equal without a look at its value.
// `order` is the exact result of CompareUnits, -1, 0 or 1, and `equal` that of AreUnitsEqual.
struct Case {
  const char* name;
  std::function<UnitPtr()> left;
  std::function<UnitPtr()> right;
  int order;
  bool equal;
};

TEST(HostUnitCompareTest, UnitsOrderByTypeThenValueThenTraits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The type decides before the value: sdword 5 orders after byte 200. Arrays compare their sizes
  // before their elements, so [9] comes before [1, 2], while strings and blobs compare their
  // contents first and their lengths only when one is a prefix of the other.
  const Case cases[] = {
      {"byte 5 against sdword 5", [] { return Factory().CreateByte(5); },
       [] { return Factory().CreateSDWord(5); }, -1, false},
      {"sdword 5 against byte 200", [] { return Factory().CreateSDWord(5); },
       [] { return Factory().CreateByte(200); }, 1, false},
      {"nil against boolean", [] { return Factory().CreateNil(); },
       [] { return Factory().CreateBoolean(false); }, -1, false},
      {"composite against nil", [] { return Factory().CreateComposite(); },
       [] { return Factory().CreateNil(); }, 1, false},
      {"false against true", [] { return Factory().CreateBoolean(false); },
       [] { return Factory().CreateBoolean(true); }, -1, false},
      {"sbyte -1 against sbyte 1", [] { return Factory().CreateSByte(-1); },
       [] { return Factory().CreateSByte(1); }, -1, false},
      {"qword max against qword 1", [] { return Q(~0ULL); }, [] { return Q(1); }, 1, false},
      {"NaN against NaN", [=] { return Factory().CreateDouble(nan); },
       [=] { return Factory().CreateDouble(nan); }, 1, false},
      {"0.0 against -0.0", [] { return Factory().CreateDouble(0.0); },
       [] { return Factory().CreateDouble(-0.0); }, 0, true},
      {"A against a", [] { return S(u"A"); }, [] { return S(u"a"); }, -1, false},
      {"ab against a", [] { return S(u"ab"); }, [] { return S(u"a"); }, 1, false},
      {"U+FFFF against U+0100", [] { return S(u"\uFFFF"); }, [] { return S(u"\u0100"); }, 1, false},
      {"blob 01 against 01 00", [] { return B({1}); },
       [] {
         // The left blob is a prefix of this one, so the shorter orders first.
         return B({1, 0});
       },
       -1, false},
      {"blob 02 against 01 FF", [] { return B({2}); },
       [] {
         // The first byte settles it, 2 against 1, although this blob is longer and ends in FF.
         return B({1, 0xFF});
       },
       1, false},
      {"guid by its first field",
       [] {
         return Factory().CreateGuid({2, 0, 0, {}});
       },
       [] {
         // The larger later fields do not count, because the first field already differs.
         return Factory().CreateGuid({1, 9, 9, {9}});
       },
       1, false},
      {"guid by its last bytes",
       [] {
         return Factory().CreateGuid({1, 1, 1, {0, 1}});
       },
       [] {
         // The earlier fields are equal, so the second of the last bytes decides, 1 against 2.
         return Factory().CreateGuid({1, 1, 1, {0, 2}});
       },
       -1, false},
      {"arrays [9] and [1, 2]", [] { return Array(List(Q(9))); },
       [] { return Array(List(Q(1), Q(2))); }, -1, false},
      {"arrays [1, 2] and [1, 3]", [] { return Array(List(Q(1), Q(2))); },
       [] { return Array(List(Q(1), Q(3))); }, -1, false},
      {"equal arrays", [] { return Array(List(Q(1), S(u"x"))); },
       [] { return Array(List(Q(1), S(u"x"))); }, 0, true},
      {"empty composites", [] { return Composite({}); }, [] { return Composite({}); }, 0, true},
      {"equal composites",
       [] {
         return Composite({{"a", 1}});
       },
       [] {
         return Composite({{"a", 1}});
       },
       0, true},
      {"{a=1} against {a=1, b=0}",
       [] {
         return Composite({{"a", 1}});
       },
       [] {
         // The first property is equal on both sides, and the one left over here puts this
         // composite last.
         return Composite({{"a", 1}, {"b", 0}});
       },
       -1, false},
      {"{a=1, c=0} against {a=1, b=0}",
       [] {
         return Composite({{"a", 1}, {"c", 0}});
       },
       [] {
         // The second names differ, and c orders after b although both values are 0.
         return Composite({{"a", 1}, {"b", 0}});
       },
       1, false},
      {"{a=2} against {a=1}",
       [] {
         return Composite({{"a", 2}});
       },
       [] {
         // The names agree, so the values decide, 2 against 1.
         return Composite({{"a", 1}});
       },
       1, false},
      {"only the left carries a trait", [] { return WithTrait(Q(1), "T", Factory().CreateNil()); },
       [] { return Q(1); }, 1, false},
      {"only the right carries a trait", [] { return Q(1); },
       [] { return WithTrait(Q(1), "T", Factory().CreateNil()); }, -1, false},
      {"equal traits", [] { return WithTrait(Q(1), "T", Q(2)); },
       [] { return WithTrait(Q(1), "T", Q(2)); }, 0, true},
      {"unmatched trait names decide", [] { return WithTrait(Q(1), "A", Q(9)); },
       [] { return WithTrait(Q(1), "B", Q(0)); }, -1, false},
      {"unmatched trait values decide under one name", [] { return WithTrait(Q(1), "T", Q(3)); },
       [] { return WithTrait(Q(1), "T", Q(2)); }, 1, false},
      {"ten traits, the last unmatched", [] { return ManyTraits(10, 3); },
       [] { return ManyTraits(10, 2); }, 1, false},
      {"ten equal traits", [] { return ManyTraits(10, 2); }, [] { return ManyTraits(10, 2); }, 0,
       true},
      {"codes of 0 are equal", [] { return Factory().CreateError(Common::Success); },
       [] { return Factory().CreateError(Common::Error()); }, 0, true},
      {"same code, other message and tag",
       [] { return Factory().CreateError(Failure(7, "one", 1)); },
       [] { return Factory().CreateError(Failure(7, "two", 2)); }, 0, true},
      {"error codes as unsigned",
       [] { return Factory().CreateError(Failure(0x80000000u, "x", 1)); },
       [] { return Factory().CreateError(Failure(1, "x", 1)); }, 1, false},
      {"sub-error codes", [] { return Factory().CreateError(Chain(7, 1)); },
       [] { return Factory().CreateError(Chain(7, 2)); }, -1, false},
      {"a missing sub-error counts as 0", [] { return Factory().CreateError(Failure(7, "x", 1)); },
       [] { return Factory().CreateError(Chain(7, 2)); }, -1, false},
  };
  for (const Case& c : cases) {
    // Adds the row's name to failure messages, since the checks below are shared by the whole
    // table.
    SCOPED_TRACE(c.name);
    UnitPtr left = c.left();
    UnitPtr right = c.right();
    EXPECT_EQ(PorHost::CompareUnits(*left, *right), c.order);
    EXPECT_EQ(PorHost::AreUnitsEqual(*left, *right), c.equal);
    // NaN orders after everything, itself included, from both sides.
    const bool nan = std::string_view(c.name) == "NaN against NaN";
    // Swapping the operands must flip the sign: 1 becomes -1, and 0 stays 0. The two NaN units
    // give 1 both ways, so that row is exempt from the rule.
    EXPECT_EQ(PorHost::CompareUnits(*right, *left), nan ? 1 : -c.order);
  }
}

TEST(HostUnitCompareTest, AUnitComparedWithItselfIsEqualEvenWhenItHoldsNaN) {
  UnitPtr nan = Factory().CreateDouble(std::numeric_limits<double>::quiet_NaN());

  // The same object stands on both sides, so identity gives 0 here, whereas two separate NaN units
  // give 1. CompareValues has no such shortcut.
  EXPECT_EQ(PorHost::CompareUnits(*nan, *nan), 0);
  EXPECT_TRUE(PorHost::AreUnitsEqual(*nan, *nan));
  EXPECT_EQ(PorHost::CompareValues(*nan, *nan), 1) << "values alone are compared as values";
}

TEST(HostUnitCompareTest, TraitDuplicatesOnOneSideMatchOnePartner) {
  // Both units carry T=1 and T=2, added in opposite orders. The order of adding must not matter,
  // and a trait must pair with the one of equal value, not merely with the first of the same name.
  UnitPtr left = WithTrait(WithTrait(Q(1), "T", Q(1)), "T", Q(2));
  UnitPtr right = WithTrait(WithTrait(Q(1), "T", Q(2)), "T", Q(1));

  EXPECT_TRUE(PorHost::AreUnitsEqual(*left, *right));
  EXPECT_EQ(PorHost::CompareUnits(*left, *right), 0);
}

}  // namespace
