/*
 * Checks GetIf across the View, Modification and Construction layers, first for which unit types
 * give null, then for writes that must show up in a later read.
 */
#include "common/por/unit_visitor_adaptor.h"

#include <gtest/gtest.h>

#include "common/por/in_memory_unit_factory.h"
#include "common/por/value_tree.h"

namespace {

Por::Construction::InMemoryUnitFactory factory;

TEST(GetIfTest, AnswersTheValueOnlyForItsOwnType) {
  struct Case {
    const char* name;
    Por::UnitPtr unit;
    bool isInt;
    bool isComposite;
  };
  // The two units holding 7 differ only in type, so the dword row fails if GetIf ever matches by
  // value or ignores signedness.
  Case cases[] = {
      {"sdword", factory.CreateSDWord(7), true, false},
      {"dword of the same value", factory.CreateDWord(7), false, false},
      {"composite", factory.CreateComposite(), false, true},
      {"nil", factory.CreateNil(), false, false},
  };
  for (Case& row : cases) {
    // All rows share the same EXPECT lines, so the trace tells which row failed.
    SCOPED_TRACE(row.name);
    const Por::View::Unit& view = *row.unit;
    EXPECT_EQ(Por::View::GetIf<Por::View::ScalarValue<int>>(view) != nullptr, row.isInt);
    EXPECT_EQ(Por::View::GetIf<Por::View::CompositeValue>(view) != nullptr, row.isComposite);
    EXPECT_EQ(Por::Construction::GetIf<Por::Construction::ScalarValue<int>>(*row.unit) != nullptr,
              row.isInt);
    EXPECT_EQ(Por::Modification::GetIf<Por::Modification::CompositeValue>(*row.unit) != nullptr,
              row.isComposite);
  }
}

TEST(GetIfTest, TheWritableLayersReachTheUnitsOwnValue) {
  Por::UnitPtr unit = factory.CreateSDWord(7);

  Por::Construction::GetIf<Por::Construction::ScalarValue<int>>(*unit)->Set(-3);
  // Doubles the -3 just written; a lost first write would end in 14, a lost second one in -3.
  Por::Modification::GetIf<Por::Modification::ScalarValue<int>>(*unit)->Set(
      Por::View::GetIf<Por::View::ScalarValue<int>>(*unit)->Get() * 2);

  EXPECT_EQ(Por::View::GetIf<Por::View::ScalarValue<int>>(*unit)->Get(), -6);
}

}  // namespace
