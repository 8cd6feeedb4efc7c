// The pages the in-memory units are carved from: a page that cannot be had
// or a block that cannot be carved makes no unit and leaks nothing; units
// outlive the factory that made them and the thread that carved them, and
// are freed in any order, on any thread. Replaces the heap functions
// (failing_allocator_test_support.h), so it is a program of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/por/const_data_accessor.h"
#include "common/por/copy_unit.h"
#include "common/por/equality.h"
#include "common/por/factory_units_test_support.h"
#include "common/por/in_memory_unit_factory.h"
#include "common/por/internal/unit_pages.h"
#include "common/por/value_tree.h"
#include "tests/support/allocation_failure_loop_test_support.h"
#include "tests/support/failing_allocator_test_support.h"

namespace {

using Por::UnitPtr;
using Por::Testing::Maker;

unsigned long long QWordOf(const Por::View::Unit& unit) {
  return Por::View::Get<Por::View::ScalarValue<unsigned long long>>(unit).Get();
}

// A tree of `records` composites, each a few units with a string that does
// not fit inline: some 6 units and 300 bytes of pages per record.
UnitPtr Records(Por::Construction::UnitFactory& factory, unsigned long long first, int records) {
  const Maker make(factory);
  std::vector<UnitPtr> elements;
  for (int i = 0; i < records; ++i) {
    elements.push_back(make.Obj("id", make.QWord(first + static_cast<unsigned long long>(i)),
                                "name", make.Str(u"a name that needs a buffer of its own"), "tags",
                                make.Arr(make.Nil(), make.Str(u"x"))));
  }
  return make.ArrOf(std::move(elements));
}

unsigned long long FirstId(const Por::View::Unit& records) {
  const auto& array = Por::View::Get<Por::View::ArrayValue>(records);
  unsigned long long id = 0;
  auto read = Por::MakeItemProcessor<const Por::View::Unit>([&](const Por::View::Unit& record) {
    const Por::View::Property* property = Por::Util::FindProperty(record, "id");
    id = property != nullptr ? QWordOf(property->GetUnit()) : 0;
  });
  array.ProcessFront(read);
  return id;
}

// Runs `body` on a thread of its own, which ends before this returns.
template <class Body>
void OnAnotherThread(Body&& body) {
  std::thread thread(std::forward<Body>(body));
  thread.join();
}

// Runs `body` on a thread of its own and checks that once the thread has
// ended, and `body` has freed what it made, every page went back: a block
// left allocated would keep its page.
template <class Body>
void OnAThreadThatLeavesNoPage(Body&& body) {
  // What is made once per process (the thread-exit key) is made first.
  OnAnotherThread([] { Por::Construction::InMemoryUnitFactory().CreateNil(); });
  const int64_t live = Testing::LiveAllocations();
  OnAnotherThread(std::forward<Body>(body));
  EXPECT_EQ(Testing::LiveAllocations(), live);
}

TEST(UnitPagesTest, APageThatCannotBeHadMakesNoUnit) {
  OnAThreadThatLeavesNoPage([] {
    // A new thread holds no page, so its first unit needs one.
    ASSERT_EQ(Por::Detail::HeldPagesOfThisThread(), 0U);
    Por::Construction::InMemoryUnitFactory factory;
    const int64_t live = Testing::LiveAllocations();
    Testing::FailAllocation(1);
    EXPECT_THROW(factory.CreateQWord(1), std::bad_alloc);
    EXPECT_TRUE(Testing::StopFailingAllocations());
    EXPECT_EQ(Testing::LiveAllocations(), live);
    EXPECT_EQ(Por::Detail::HeldPagesOfThisThread(), 0U);
    EXPECT_EQ(QWordOf(*factory.CreateQWord(2)), 2U);
  });
}

TEST(UnitPagesTest, ABlockThatCannotBeCarvedLeavesWhatWasMadeAndMakesNothing) {
  OnAThreadThatLeavesNoPage([] {
    Por::Construction::InMemoryUnitFactory factory;
    std::vector<UnitPtr> units;
    std::vector<Por::PropertyPtr> properties;
    units.reserve(10000);
    properties.reserve(10000);
    units.push_back(factory.CreateQWord(0));
    // Each unit fits the page until one does not: that one needs the next
    // page, which is refused. Neither it nor anything else is made then.
    bool refused = false;
    for (unsigned long long i = 1; i < 10000 && !refused; ++i) {
      const int64_t live = Testing::LiveAllocations();
      Testing::FailAllocation(1);
      try {
        units.push_back(factory.CreateQWord(i));
      } catch (const std::bad_alloc&) {
        refused = true;
      }
      EXPECT_EQ(Testing::StopFailingAllocations(), refused);
      if (refused) {
        EXPECT_EQ(Testing::LiveAllocations(), live);
      }
    }
    ASSERT_TRUE(refused);
    for (size_t i = 0; i < units.size(); ++i) EXPECT_EQ(QWordOf(*units[i]), i);
    // A property whose block cannot be carved is not made, and the unit
    // given to it is freed (else its page would stay).
    refused = false;
    for (int i = 0; i < 10000 && !refused; ++i) {
      // A qword and a property do not divide a page: some property is the
      // block that needs the next one.
      UnitPtr unit = factory.CreateQWord(1);
      Testing::FailAllocation(1);
      try {
        properties.push_back(factory.CreateProperty("p", std::move(unit)));
      } catch (const std::bad_alloc&) {
        refused = true;
      }
      EXPECT_EQ(Testing::StopFailingAllocations(), refused);
    }
    ASSERT_TRUE(refused);
    units.push_back(factory.CreateQWord(7));
    EXPECT_EQ(QWordOf(*units.back()), 7U);
  });
}

TEST(UnitPagesTest, BuildingAndCopyingAcrossPagesUnderTheAllocationFailureLoop) {
  Por::Construction::InMemoryUnitFactory factory;
  // Several pages, so that the loop fails the pages among the other
  // allocations.
  const UnitPtr expected = Records(factory, 1, 60);
  Testing::AllocationFailureLoop("building records across pages").BadAllocIsDocumented().Run([&] {
    const UnitPtr built = Records(factory, 1, 60);
    EXPECT_TRUE(Por::Util::AreUnitsEqual(*built, *expected));
    return Testing::Outcome::kCompleted;
  });
  Testing::AllocationFailureLoop("copying records across pages").BadAllocIsDocumented().Run([&] {
    const UnitPtr copy = Por::Util::CopyUnit(*expected, factory);
    EXPECT_TRUE(Por::Util::AreUnitsEqual(*copy, *expected));
    return Testing::Outcome::kCompleted;
  });
}

// Where the tree is made and destroyed, and whether the factory that made it
// is gone first.
struct Order {
  const char* description;
  bool factoryFirst;
  bool madeOnAnotherThread;       // which then exits with the tree alive
  bool destroyedOnAnotherThread;  // while this thread carves on
};

constexpr Order kOrders[] = {
    {"the tree first, here", false, false, false},
    {"the factory first, here", true, false, false},
    {"made by a thread that exits first", false, true, false},
    {"made by an exited thread, its factory first", true, true, false},
    {"destroyed by another thread", false, false, true},
    {"destroyed by another thread, the factory first", true, false, true},
    {"made and destroyed by two other threads", true, true, true},
};

TEST(UnitPagesTest, UnitsAreFreedInEveryOrderAndTheirPagesGoBack) {
  // What is made once per process (the thread-exit key, the shared
  // factory) is made first.
  OnAnotherThread([] { Por::Construction::InMemoryUnitFactory().CreateNil(); });
  Por::Construction::GetSharedUnitFactory().CreateNil();
  for (const Order& order : kOrders) {
    SCOPED_TRACE(order.description);
    const int64_t live = Testing::LiveAllocations();
    const size_t heldBefore = Por::Detail::HeldPagesOfThisThread();
    {
      UnitPtr tree;
      auto make = [&] {
        auto factory = std::make_unique<Por::Construction::InMemoryUnitFactory>();
        tree = Records(*factory, 10, 200);
        if (order.factoryFirst) factory.reset();
        UnitPtr copy = Por::Util::CopyUnit(*tree, Por::Construction::GetSharedUnitFactory());
        EXPECT_TRUE(Por::Util::AreUnitsEqual(*copy, *tree));
      };
      if (order.madeOnAnotherThread) {
        OnAnotherThread(make);
      } else {
        make();
      }
      ASSERT_NE(tree, nullptr);
      EXPECT_EQ(FirstId(*tree), 10U);
      if (order.destroyedOnAnotherThread) {
        std::thread destroyer([tree = std::move(tree)]() mutable { tree.reset(); });
        // Carved from the pages the other thread frees blocks of.
        const UnitPtr meanwhile = Records(Por::Construction::GetSharedUnitFactory(), 1, 200);
        destroyer.join();
        EXPECT_EQ(FirstId(*meanwhile), 1U);
      }
    }
    // Every page went back but the one this thread carves from (rewound).
    EXPECT_EQ(Testing::LiveAllocations(), live + 1 - static_cast<int64_t>(heldBefore));
    EXPECT_EQ(Por::Detail::HeldPagesOfThisThread(), 1U);
  }
}

}  // namespace
