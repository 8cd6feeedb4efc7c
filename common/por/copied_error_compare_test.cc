// Errors whose nodes another host made, deep-copied into units of the
// in-memory factory: the copy compares equal to its source, in both
// directions and under equality, for every form of parameter-name list. The
// source is held by a unit of the host's factory (libpor.so), which keeps the
// error as it is.
#include <gtest/gtest.h>

#include "common/error.h"
#include "common/foreign_error_test_support.h"
#include "common/por/compare.h"
#include "common/por/copy_unit.h"
#include "common/por/equality.h"
#include "common/por/error_compare.h"
#include "common/por/host_factory_test_support.h"
#include "common/por/in_memory_unit_factory.h"

namespace {

using Common::Error;
using namespace Common::Testing;

constexpr uint32_t kCode = 0x017E0004;

const ForeignNodeDescription kForms[] = {
    {"count,name,wide,",
     {IntegerParameter("count", 7), NarrowParameter("name", "a"), WideParameter("wide", u"w")}},
    {"count,name,wide",
     {IntegerParameter("count", 7), NarrowParameter("name", "a"), WideParameter("wide", u"w")}},
    {"count,", {IntegerParameter("count", -3)}},
    {"count", {IntegerParameter("count", -3)}},
    {"", {}},
    {nullptr, {}},
    {"$module,", {NarrowParameter("$module", "another_host")}},
};

using Por::Testing::HostFactory;

TEST(CopiedErrorCompareTest, ACopyIsEqualToItsSourceForEveryListForm) {
  for (const ForeignNodeDescription& form : kForms) {
    SCOPED_TRACE(form.names == nullptr ? "(null)" : form.names);
    const Error source = MakeForeignError(kCode, &form);
    const Por::UnitPtr hostUnit = HostFactory().CreateError(source);

    const Por::UnitPtr copied = Por::Construction::GetSharedUnitFactory().CreateError(source);
    const Por::UnitPtr copiedUnit =
        Por::Util::CopyUnit(*hostUnit, Por::Construction::GetSharedUnitFactory());

    for (const Por::UnitPtr* copy : {&copied, &copiedUnit}) {
      EXPECT_EQ(Por::Util::CompareUnits(**copy, *hostUnit), 0)
          << "the copy orders apart from its source";
      EXPECT_EQ(Por::Util::CompareUnits(*hostUnit, **copy), 0);
      EXPECT_TRUE(Por::Util::AreUnitsEqual(**copy, *hostUnit))
          << "a copied unit is not equal to its source";
      EXPECT_TRUE(Por::Util::AreUnitsEqual(*hostUnit, **copy));
    }
  }
}

TEST(CopiedErrorCompareTest, CopiesOfErrorsThatDifferInAComparedNameStayApart) {
  // "count," compares its one name; the value differs, so must the copies.
  const ForeignNodeDescription seven{"count,", {IntegerParameter("count", 7)}};
  const ForeignNodeDescription eight{"count,", {IntegerParameter("count", 8)}};
  const Error a = MakeForeignError(kCode, &seven);
  const Error b = MakeForeignError(kCode, &eight);

  const Por::UnitPtr copyA = Por::Construction::GetSharedUnitFactory().CreateError(a);
  const Por::UnitPtr copyB = Por::Construction::GetSharedUnitFactory().CreateError(b);

  EXPECT_EQ(Por::Util::CompareErrors(a, b), 1) << "the greater integer orders first";
  EXPECT_EQ(Por::Util::CompareUnits(*copyA, *copyB), 1);
  EXPECT_FALSE(Por::Util::AreUnitsEqual(*copyA, *copyB));
}

}  // namespace
