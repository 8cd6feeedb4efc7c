// The operations that edit a tree in place, under the allocation-failure
// loop: assignment, placement at a path, the diff builder and the unit
// accumulator in merge mode. Whether a run meets std::bad_alloc or a
// refusal, the tree ends as it was (or, where the contract allows a partial
// change, is handed back whole and usable), and nothing leaks.
//
// The runs only operate and remember what happened; the trees are compared
// in the tear-down, where no allocation fails, since comparing allocates.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>

#include "common/error.h"
#include "common/por/algorithm_test_support.h"
#include "common/por/assign.h"
#include "common/por/const_data_accessor.h"
#include "common/por/copy_unit.h"
#include "common/por/equality.h"
#include "common/por/path_utils.h"
#include "common/por/state_diff_builder.h"
#include "common/por/unit_builder.h"
#include "tests/support/allocation_failure_loop_test_support.h"

namespace {

using namespace Por::Testing;
using Por::UnitPtr;
using Testing::AllocationFailureLoop;
using Testing::Outcome;

bool Equal(const UnitPtr& left, const UnitPtr& right) {
  return Por::Util::AreUnitsEqual(*left, *right);
}

// How a run ended, for the tear-down to check.
enum class Ended { kNotRun, kCompleted, kOutOfMemory, kRefused };

// A target whose strings, blob and arrays are at least as large as the
// source's: setting them reuses the holders' storage, so every allocation of
// the assignment comes while the source is read, and a failure must leave
// the target as it was.
UnitPtr AssignTarget() {
  return Obj(
      "count", SDWord(1),                                                       //
      "name", Str(u"a long string the source's name fits into"),                //
      "blob", BlobUnit(Por::Blob(40, 0x11)),                                    //
      "items", Arr(Str(u"an element long enough to be allocated"), SDWord(2)),  //
      "inner",
      Obj("items", Arr(SDWord(1), SDWord(2), SDWord(3)), "name", Str(u"a long inner string")));
}

UnitPtr AssignSource() {
  return Obj("count", SDWord(7),                                                            //
             "name", Str(u"the source's long name"),                                        //
             "blob", BlobUnit(Por::Blob(20, 0x22)),                                         //
             "items", Arr(Obj("a", Str(u"a copied element long enough to be allocated"))),  //
             "inner", Obj("items", Arr(SDWord(9)), "name", Str(u"a shorter inner one")));
}

// The source is the target's first array element, whose array the
// assignment replaces.
UnitPtr TreeHoldingTheSource() {
  return Obj(
      "a",
      Arr(Obj("a", Arr(Str(u"an element long enough to be allocated")), "b", SDWord(1)), Str(u"x")),
      "b", SDWord(0));
}

TEST(TreeEditAllocationTest, AssignmentIsWholeOrNotAtAll) {
  struct {
    const char* name;
    UnitPtr (*target)();
    const char16_t* sourcePath;  // null: AssignSource()
  } cases[] = {
      {"AssignUnit", AssignTarget, nullptr},
      {"AssignUnit from inside the target", TreeHoldingTheSource, u".a.0"},
  };
  for (const auto& c : cases) {
    UnitPtr target;
    UnitPtr source;
    Ended ended = Ended::kNotRun;
    AllocationFailureLoop(c.name)
        .SetUp([&] {
          target = c.target();
          if (c.sourcePath == nullptr) source = AssignSource();
        })
        .TearDown([&] {
          UnitPtr expected = c.target();
          if (ended == Ended::kCompleted) {
            UnitPtr snapshot =
                c.sourcePath == nullptr
                    ? AssignSource()
                    : Por::Util::CopyUnit(*Por::Util::FindUnitByPath(expected.get(), c.sourcePath),
                                          Factory());
            Por::Util::AssignUnit(*expected, *snapshot, Factory());
          }
          EXPECT_TRUE(Equal(target, expected))
              << c.name
              << (ended == Ended::kCompleted ? ": a wrong result" : ": a failed run changed it");
          target.reset();
          source.reset();
          ended = Ended::kNotRun;
        })
        .Run([&] {
          const Por::View::Unit& from =
              c.sourcePath == nullptr ? *source
                                      : *Por::Util::FindUnitByPath(target.get(), c.sourcePath);
          try {
            Por::Util::AssignUnit(*target, from, Factory());
          } catch (const std::bad_alloc&) {
            ended = Ended::kOutOfMemory;
            return Outcome::kFailedAsDocumented;
          }
          ended = Ended::kCompleted;
          return Outcome::kCompleted;
        });
  }
}

UnitPtr Counters() {
  return WithTrait(
      Obj("Values", Obj("a", QWord(1), "b", Nil()), "Key", Str(u"a long key string, allocated")),
      "Root", Nil());
}
UnitPtr Increment() { return WithTrait(QWord(5), "IncrementState", Obj("by", QWord(5))); }
UnitPtr MarkedArray() {
  return WithTrait(Arr(Obj("x", SDWord(1))), "Marked",
                   Str(u"a trait value long enough to be allocated"));
}

// Places `unit` at `path` in `root`: the result must be `expected`, and a
// failure (memory or refusal) must hand back the root unchanged, except
// that memory may leave an empty-path merge part-way, as documented.
struct Placement {
  const char* name;
  UnitPtr (*root)();
  UnitPtr (*unit)();
  const char16_t* path;
  UnitPtr (*expected)();  // null: refused
};

const Placement kPlacements[] = {
    {"an existing level", Counters, Increment, u".Values.c",
     [] {
       UnitPtr root = Counters();
       Por::Util::AddPropertyWithUnit(*Por::Util::FindUnitByPath(root.get(), u".Values"), "c",
                                      Increment(), Factory());
       return root;
     }},
    {"through a nil", Counters, Increment, u".Values.b.x",
     [] {
       UnitPtr root = Counters();
       Por::Util::AddPropertyWithUnit(*Por::Util::FindUnitByPath(root.get(), u".Values"), "b",
                                      Obj("x", Increment()), Factory());
       return root;
     }},
    {"new levels with an owned name", Counters, Increment,
     u".New.a name long enough to be allocated",
     [] {
       UnitPtr root = Counters();
       Por::Util::AddPropertyWithUnit(
           *root, "New", Obj("a name long enough to be allocated", Increment()), Factory());
       return root;
     }},
    {"a nil root", [] { return WithTrait(Nil(), "Old", Nil()); }, Increment, u".A.B",
     [] { return Obj("A", Obj("B", Increment())); }},
    {"the empty path, an array over a composite root", Counters, MarkedArray, u"",
     [] {
       return WithTrait(Counters(), "Marked", Str(u"a trait value long enough to be allocated"));
     }},
    {"refused: a scalar on the way", Counters, Increment, u".Values.a.x", nullptr},
    {"refused: the empty path, part-way", Counters,
     [] { return Obj("Values", Obj("a", QWord(2), "b", Nil(), "c", Str(u"x")), "Key", QWord(1)); },
     u"", nullptr},
};

TEST(TreeEditAllocationTest, PlacementHandsTheRootBackAsItWasWhenItFails) {
  for (const Placement& placement : kPlacements) {
    UnitPtr root;
    UnitPtr unit;
    const Por::Construction::Unit* address = nullptr;
    Ended ended = Ended::kNotRun;
    const std::string name = std::string("PutUnitInLocation, ") + placement.name;
    AllocationFailureLoop(name)
        .SetUp([&] {
          root = placement.root();
          unit = placement.unit();
          address = root.get();
        })
        .TearDown([&] {
          if (ended == Ended::kCompleted) {
            EXPECT_NE(placement.expected, nullptr) << name << ": not refused";
            if (placement.expected != nullptr) {
              EXPECT_TRUE(Equal(root, placement.expected())) << name;
            }
          } else {
            EXPECT_EQ(root.get(), address) << name << ": the root was not handed back";
            if (ended == Ended::kRefused) {
              EXPECT_EQ(placement.expected, nullptr) << name << ": refused";
            }
            const bool mayBePartWay = ended == Ended::kOutOfMemory && placement.path[0] == u'\0';
            if (root != nullptr && !mayBePartWay) {
              EXPECT_TRUE(Equal(root, placement.root()))
                  << name << ": a failed placement changed the root";
            }
          }
          root.reset();
          unit.reset();
          ended = Ended::kNotRun;
        })
        .Run([&] {
          try {
            root = Por::Util::PutUnitInLocation(std::move(root), *unit, placement.path, Factory());
          } catch (const std::bad_alloc&) {
            ended = Ended::kOutOfMemory;
            return Outcome::kFailedAsDocumented;
          } catch (const Common::Error&) {
            ended = Ended::kRefused;
            return Outcome::kCompleted;
          }
          ended = Ended::kCompleted;
          return Outcome::kCompleted;
        });
  }
}

TEST(TreeEditAllocationTest, DiffRecordsAreWholeOrNotAtAll) {
  // The records made before a failure are the diff, exactly; only the
  // empty-path merge may be left part-way by memory.
  const auto records = [](int made) {
    UnitPtr values = Obj("a", WithTrait(QWord(1), "IncrementState", QWord(1)));
    if (made >= 2) {
      Por::Util::AddPropertyWithUnit(*values, "a name long enough to be allocated",
                                     WithTrait(QWord(0), "DecrementState", QWord(3)), Factory());
    }
    UnitPtr root = Obj("Values", std::move(values));
    if (made >= 3) root = WithTrait(std::move(root), "StateDeclaration", Nil());
    return WithTrait(std::move(root), "PackedDiff", Nil());
  };
  std::unique_ptr<Por::Util::StateDiffBuilder> diff;
  UnitPtr array;
  UnitPtr taken;
  int made = 0;  // records in the diff
  Ended ended = Ended::kNotRun;
  AllocationFailureLoop("StateDiffBuilder records and TakeDiff")
      .SetUp([&] {
        diff = std::make_unique<Por::Util::StateDiffBuilder>(Factory());
        diff->AddIncrement(u".Values.a", *QWord(1), *QWord(1));
        array = Arr(QWord(1));
        made = 1;
      })
      .TearDown([&] {
        if (taken == nullptr) taken = diff->TakeDiff();
        const bool mayBePartWay = ended == Ended::kOutOfMemory && made == 2;
        if (!mayBePartWay) {
          EXPECT_TRUE(Equal(taken, records(ended == Ended::kCompleted ? 3 : made)))
              << "after " << made << " records";
        }
        diff.reset();
        array.reset();
        taken.reset();
        ended = Ended::kNotRun;
      })
      .Run([&] {
        try {
          diff->AddDecrement(u".Values.a name long enough to be allocated", *QWord(0), *QWord(3));
          made = 2;
          diff->AddStateDeclaration(u"", *array);
          made = 3;
          try {
            diff->AddIncrement(u".Values.a.x", *QWord(1), *QWord(1));
          } catch (const Por::ModuleError&) {
            // A scalar on the way: refused, and the diff is as it was.
          }
          taken = diff->TakeDiff();
        } catch (const std::bad_alloc&) {
          ended = Ended::kOutOfMemory;
          return Outcome::kFailedAsDocumented;
        }
        ended = Ended::kCompleted;
        return Outcome::kCompleted;
      });
}

TEST(TreeEditAllocationTest, MergingAccumulatorFreesEverythingItHolds) {
  // The accumulator does not roll back: whatever ends the run (memory, or
  // the refusal at its end), the merged tree and every open level are
  // destroyed with it, without leaking.
  UnitPtr root;
  AllocationFailureLoop("UnitAccumulator merging")
      .SetUp([&] {
        root = Obj("A", Obj("x", SDWord(1)), "B", SDWord(2), "C", Arr(Nil(), Word(2)), "D", Nil());
      })
      .TearDown([&] { root.reset(); })
      .BadAllocIsDocumented()
      .Run([&] {
        Por::Util::UnitBuilderRef builder = Por::Util::MakeUnitBuilder(std::move(root), Factory());
        builder.BeginComposite()
            .BeginProperty("A")
            .BeginArray()
            .PutSDWord(1)
            .End()
            .BeginComposite()
            .BeginProperty("y")
            .PutNil()
            .End()
            .End()
            .End()
            .BeginProperty("B")
            .PutSDWord(3)
            .BeginTrait("T")
            .PutString(u"a trait long enough to be allocated")
            .End()
            .End()
            .BeginProperty("C")
            .BeginArray()
            .PutString(u"a replacing string long enough")
            .End()
            .PutWord(7)
            .End()
            .PutWord(8)
            .End()
            .End()
            .BeginProperty("D")
            .BeginComposite()
            .BeginProperty("owned name long enough to be allocated")
            .PutNil()
            .End()
            .End()
            .BeginProperty("E")
            .BeginArray()
            .PutQWord(1)
            .End()
            .End();
        bool refused = false;
        try {
          builder.BeginProperty("B").PutString(u"x");
        } catch (const Por::ModuleError&) {
          // Assignment refuses a string for an sdword; the builder keeps
          // what it holds until it goes.
          refused = true;
        }
        EXPECT_TRUE(refused);
        return Outcome::kCompleted;
      });
}

}  // namespace
