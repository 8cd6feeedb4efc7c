// Trees nested 100,000 levels deep, handled on a thread with a 1 MiB stack:
// built, copied, compared, looked up by path, walked, replayed, assigned and
// destroyed without overflowing it.
#include <pthread.h>

#include <cstddef>
#include <exception>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "common/por/algorithm_test_support.h"
#include "common/por/assign.h"
#include "common/por/compare.h"
#include "common/por/const_data_accessor.h"
#include "common/por/copy_unit.h"
#include "common/por/equality.h"
#include "common/por/path_utils.h"
#include "common/por/unit_builder.h"
#include "common/por/walk_hierarchy.h"

namespace {

using namespace Por::Testing;
using Por::UnitPtr;

// 1 MiB over 100,000 levels leaves about 10 bytes a level, less than a stack frame needs, so code
// that recurses once per level cannot pass. The tests also rely on the number being even, which
// makes the last level an array, and a multiple of 1000, which makes the trait counts exact.
constexpr size_t kLevels = 100000;
constexpr size_t kStackBytes = 1 << 20;

// Runs `body` on a new thread with a stack of kStackBytes and waits for it.
void OnSmallStack(const std::function<void()>& body) {
  // Lives on the caller's stack and is used by the new thread, so this function must not return
  // before the join.
  struct Context {
    const std::function<void()>& body;
    std::exception_ptr failure;
  } context{body, nullptr};
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, kStackBytes), 0);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attributes,
      [](void* argument) -> void* {
        auto* running = static_cast<Context*>(argument);
        // An exception that left the thread's start function would end the process; it is stored
        // here and rethrown on the calling thread after the join.
        try {
          running->body();
        } catch (...) {
          running->failure = std::current_exception();
        }
        return nullptr;
      },
      &context);
  // The attributes are no longer needed once pthread_create has returned; destroying them before
  // the assertion releases them when creation failed too.
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(created, 0);
  pthread_join(thread, nullptr);
  if (context.failure) std::rethrow_exception(context.failure);
}

// `levels` levels of composites with the one property "c" and arrays with
// one element, in turn, above a qword `leaf`; every 1000th level carries the
// trait "Level" holding its level. Built from the bottom up.
UnitPtr DeepTree(size_t levels, unsigned long long leaf) {
  Por::Construction::UnitFactory& factory = Factory();
  UnitPtr unit = factory.CreateQWord(leaf);
  // Runs from levels - 1 down to 0, so level 0 becomes the root. DeepTree(2, 7) first wraps 7 in
  // an array (level 1), then puts that under "c" of a composite (level 0); with no levels the bare
  // leaf is returned.
  for (size_t level = levels; level-- > 0;) {
    UnitPtr parent;
    if (level % 2 == 0) {
      parent = factory.CreateComposite();
      Por::Util::AddPropertyWithUnit(*parent, "c", std::move(unit), factory);
    } else {
      parent = factory.CreateArray();
      Por::Util::AppendArrayElement(*parent, std::move(unit));
    }
    // For 100,000 levels this marks 0, 1000, ... 99,000, which is 100 traits, each with a qword
    // unit that the walk test counts as well.
    if (level % 1000 == 0)
      Por::Util::AddTrait(*parent, "Level", factory.CreateQWord(level), factory);
    unit = std::move(parent);
  }
  return unit;
}

// The path of the leaf of DeepTree(levels).
Common::String LeafPath(size_t levels) {
  Common::String path;
  // Must alternate as DeepTree does: even levels are composites, odd ones arrays. Three levels
  // give ".c.0.c".
  for (size_t level = 0; level < levels; ++level) path += level % 2 == 0 ? u".c" : u".0";
  return path;
}

unsigned long long QWordOf(const Por::View::Unit* unit) {
  // A missing unit or one of another type gives the largest qword, so a failed lookup fails the
  // expectation instead of dereferencing null.
  const auto* value = unit == nullptr
                          ? nullptr
                          : Por::View::GetIf<Por::View::ScalarValue<unsigned long long>>(*unit);
  return value == nullptr ? ~0ull : value->Get();
}

// Counts what a hierarchy walk reports.
class CountingWalker final : public Por::Util::UnitWalker {
 public:
  size_t begins = 0;
  size_t ends = 0;
  size_t traits = 0;
  size_t qwords = 0;

  void OnBeginUnit() override { ++begins; }
  void OnEndUnit() override { ++ends; }
  void OnProperty(const Por::PropertyName&) override {}
  void OnTrait(const Por::PropertyName&) override { ++traits; }
  void OnNil() override {}
  void OnBoolean(bool) override {}
  void OnByte(unsigned char) override {}
  void OnSByte(signed char) override {}
  void OnWord(unsigned short) override {}
  void OnSWord(short) override {}
  void OnDWord(unsigned int) override {}
  void OnSDWord(int) override {}
  void OnQWord(unsigned long long) override { ++qwords; }
  void OnSQWord(long long) override {}
  void OnDouble(double) override {}
  void OnBlob(const Por::Blob&) override {}
  void OnGuid(const Por::Guid&) override {}
  void OnString(const Common::String&) override {}
  void OnError(const Common::Error&) override {}
  void OnArray(const Por::View::ArrayValue&) override {}
  void OnComposite(const Por::View::CompositeValue&) override {}
};

TEST(DeepTreeTest, BuiltCopiedComparedLookedUpAndDestroyedOnASmallStack) {
  OnSmallStack([] {
    UnitPtr tree = DeepTree(kLevels, 7);
    UnitPtr copy = Por::Util::CopyUnit(*tree, Factory());
    // Differs from the first tree in the leaf alone, so no comparison can be decided before the
    // bottom level.
    UnitPtr other = DeepTree(kLevels, 8);

    EXPECT_EQ(Por::Util::CompareUnits(*tree, *copy), 0);
    EXPECT_TRUE(Por::Util::AreUnitsEqual(*tree, *copy));
    EXPECT_EQ(Por::Util::CompareUnits(*tree, *other), -1) << "the leaves 7 and 8 decide";
    EXPECT_EQ(Por::Util::CompareUnits(*other, *tree), 1);
    EXPECT_FALSE(Por::Util::AreUnitsEqual(*tree, *other));
    // AreValuesEqual leaves out the traits of the two roots only; the units below are compared in
    // full, so the leaf still counts.
    EXPECT_FALSE(Por::Util::AreValuesEqual(*other, *tree));

    const Common::String path = LeafPath(kLevels);
    // The cast selects the read-only lookup; the next one goes through the mutable pointer, so
    // both forms are tried at full depth.
    EXPECT_EQ(
        QWordOf(Por::Util::FindUnitByPath(static_cast<const Por::View::Unit*>(copy.get()), path)),
        7u);
    EXPECT_EQ(QWordOf(Por::Util::FindUnitByPath(other.get(), path)), 8u);

    CountingWalker walker;
    Por::Util::WalkValueFirstGuide guide;
    Por::Util::WalkHierarchy(*tree, guide, walker);
    // 100,000 levels, the leaf and 100 trait units make 100,101.
    EXPECT_EQ(walker.begins, kLevels + 1 + kLevels / 1000) << "every unit, trait units included";
    EXPECT_EQ(walker.ends, walker.begins);
    EXPECT_EQ(walker.traits, kLevels / 1000);
    // The leaf and the 100 "Level" values.
    EXPECT_EQ(walker.qwords, 1 + kLevels / 1000);

    Por::Util::UnitBuilderRef builder = Por::Util::MakeUnitBuilder(Factory());
    builder.PutUnit(*tree);
    UnitPtr replayed = builder.TakeResult();
    ASSERT_NE(replayed, nullptr);
    EXPECT_TRUE(Por::Util::AreUnitsEqual(*replayed, *tree));

    // Each step takes two characters, so cutting the last two drops the final ".0" and leaves a
    // path ending in ".c", the property that holds the innermost array. Removing it takes the leaf
    // along.
    Por::Util::RemoveUnitAtPath(*copy,
                                path.substr(0, path.size() - 2));  // the last array, a property
    EXPECT_EQ(Por::Util::FindUnitByPath(copy.get(), path), nullptr);
    // The trees go with their owners, on this thread.
  });
}

TEST(DeepTreeTest, AccumulatorAndPlacementGoAsDeep) {
  OnSmallStack([] {
    Por::Util::UnitBuilderRef builder = Por::Util::MakeUnitBuilder(Factory());
    for (size_t level = 0; level < kLevels; ++level) builder.BeginComposite().BeginProperty("c");
    builder.PutQWord(1);
    for (size_t level = 0; level <= kLevels; ++level) builder.End();
    UnitPtr built = builder.TakeResult();
    ASSERT_NE(built, nullptr);

    Common::String path;
    // This tree has composites only, so LeafPath, which alternates, does not fit it.
    for (size_t level = 0; level < kLevels; ++level) path += u".c";
    EXPECT_EQ(QWordOf(Por::Util::FindUnitByPath(built.get(), path)), 1u);

    // The root is handed over and the returned one stored back; the new leaf 2 can then be told
    // from the 1 that was built.
    built = Por::Util::PutUnitInLocation(std::move(built), *QWord(2), path, Factory());
    EXPECT_EQ(QWordOf(Por::Util::FindUnitByPath(built.get(), path)), 2u);

    // An unfinished build deep down is destroyed with its builder.
    Por::Util::UnitBuilderRef unfinished = Por::Util::MakeUnitBuilder(Factory());
    // Neither closed nor taken, so all these open arrays are still held by the builder when the
    // lambda ends on the small stack.
    for (size_t level = 0; level < kLevels; ++level) unfinished.BeginArray();
  });
}

TEST(DeepTreeTest, AssignmentGoesAsDeep) {
  OnSmallStack([] {
    // Composites only: arrays are replaced by copies rather than descended.
    auto chain = [](unsigned long long leaf) {
      UnitPtr unit = QWord(leaf);
      for (size_t level = 0; level < kLevels; ++level) unit = Obj("c", std::move(unit));
      return unit;
    };
    UnitPtr target = chain(1);
    UnitPtr source = chain(2);

    Por::Util::AssignUnit(*target, *source, Factory());

    EXPECT_TRUE(Por::Util::AreUnitsEqual(*target, *source));
  });
}

// A unit whose trait "T" holds a unit whose trait "T" holds ... `depth`
// times, above a qword `leaf`.
UnitPtr TraitChain(size_t depth, unsigned long long leaf) {
  UnitPtr unit = QWord(leaf);
  // Nil units have no elements or properties, so the only way down is through traits, a path the
  // comparisons treat differently from array and composite nesting.
  for (size_t level = 0; level < depth; ++level) unit = WithTrait(Nil(), "T", std::move(unit));
  return unit;
}

TEST(DeepTreeTest, TraitsNestedInTraitsAreComparedToABoundAndRefusedBeyond) {
  OnSmallStack([] {
    // 100 lies past the 64 levels handled by plain recursion. Counting the root as level 0, units
    // 64 to 100 each start a DeepEqualizer inside the previous one, 37 nested guards, which must
    // stay within the bound.
    UnitPtr shallow = TraitChain(100, 1);
    UnitPtr shallowCopy = Por::Util::CopyUnit(*shallow, Factory());
    EXPECT_TRUE(Por::Util::AreUnitsEqual(*shallow, *shallowCopy));
    EXPECT_EQ(Por::Util::CompareUnits(*shallow, *TraitChain(100, 2)), -1);

    UnitPtr deep = TraitChain(kLevels, 1);
    // A separate copy is needed because equality returns true at once for a unit compared with
    // itself and would never reach the bound.
    UnitPtr deepCopy =
        Por::Util::CopyUnit(*deep, Factory());  // copying and destroying have no bound
    // Trait sets are compared by recursion even in the deep walk, and each nested DeepEqualizer
    // creates another DeepWalkGuard. The chain therefore has to end in an error from that guard,
    // not in a stack overflow.
    Caught compared = CatchError([&] { Por::Util::CompareUnits(*deep, *deepCopy); });
    Caught equal = CatchError([&] { Por::Util::AreUnitsEqual(*deep, *deepCopy); });
    // Ordering and equality must refuse with the same code and tag, so both results go through the
    // same checks.
    for (const Caught* caught : {&compared, &equal}) {
      EXPECT_TRUE(caught->moduleError);
      EXPECT_EQ(caught->error.GetCode(), 0x00FA0001u);
      EXPECT_TRUE(HasTag(caught->error, "common/por/tree_depth", "DeepWalkGuard", 40));
    }
  });
}

}  // namespace
