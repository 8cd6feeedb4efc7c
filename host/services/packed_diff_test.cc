/*
 * Tests ApplyPackedDiff by building a stored object and a patch, applying one to the other and
 * comparing the outcome. The fixture makes patches with the factory named by the test parameter
 * and stored objects with the host factory, so each test runs once per patch factory. Table-driven
 * tests keep their units behind functions, which the loops call to get fresh units for each case.
 * Successful patches are judged by counter values or by whole-unit comparison, refused ones by
 * error code and an unchanged object.
 */
#include "host/services/packed_diff.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>

#include "common/por/in_memory_unit_factory.h"
#include "host/por/host_unit_compare.h"
#include "host/por/host_unit_copy.h"
#include "host/por/host_unit_factory.h"
#include "host/services/counter_values.h"
#include "host/services/registry_errors.h"
#include "host/services/unit_builders_test_support.h"

namespace {

using HostServices::Testing::Units;
using Counters = std::map<std::string, uint64_t>;

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
constexpr Common::Guid kMachine{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};

// Only "host" selects the host factory; any other text gets the shared one, so a mistyped
// parameter would not fail by itself.
Por::Construction::UnitFactory& Factory(const std::string& which) {
  if (which == "host") return PorHost::GetHostUnitFactory();
  return Por::Construction::GetSharedUnitFactory();
}

// Patches are made by the factory under test; the stored object is always
// the host's, as in the registry.
class PackedDiffTest : public testing::TestWithParam<const char*> {
 protected:
  Units patches{Factory(GetParam())};
  Units host{PorHost::GetHostUnitFactory()};

  // The map is keyed by name, so the expected result can be written the same way as the input. An
  // empty map still gives the object an empty composite of values, which means that tests starting
  // from {} create a counter but not its parent.
  Por::UnitPtr Stored(const Counters& counters) {
    Por::UnitPtr values = host.Comp();
    auto& composite = *Por::Construction::GetIf<Por::Construction::CompositeValue>(*values);
    for (const auto& [name, value] : counters) {
      composite.Set(
          host.f.CreateProperty(Por::PropertyName(std::string_view(name)), host.QWord(value)));
    }
    return host.CountersObject(kMachine, std::move(values));
  }

  // Places the entry at "/Values/<name>" under a root marked as packed. The two composites on the
  // way carry no state trait, so the code under test walks into them.
  Por::UnitPtr ValuesPatch(std::string_view name, Por::UnitPtr entry) {
    return patches.Packed(patches.Comp("Values", patches.Comp(name, std::move(entry))));
  }
};

TEST_P(PackedDiffTest, EntriesChangeTheStoredCounters) {
  struct Case {
    const char* name;
    Counters before;
    std::function<Por::UnitPtr()> patch;
    Counters after;
  };
  // The amounts sit on both sides of each limit: 3 less 3 reaches 0 by subtraction and 3 less 4 by
  // clamping, while max - 1 plus 2 would wrap to 0 if it were not stopped at max.
  const Case cases[] = {
      {"set a new counter",
       {},
       [&] { return ValuesPatch("x", patches.Declare(patches.QWord(7))); },
       {{"x", 7}}},
      {"set an existing counter",
       {{"x", 9}},
       [&] { return ValuesPatch("x", patches.Declare(patches.QWord(0))); },
       {{"x", 0}}},
      {"increment a new counter",
       {},
       [&] { return ValuesPatch("x", patches.Increment(5)); },
       {{"x", 5}}},
      {"increment an existing counter",
       {{"x", 5}},
       [&] { return ValuesPatch("x", patches.Increment(5)); },
       {{"x", 10}}},
      {"decrement",
       {{"x", 10}},
       [&] { return ValuesPatch("x", patches.Decrement(3)); },
       {{"x", 7}}},
      {"decrement to exactly 0",
       {{"x", 3}},
       [&] { return ValuesPatch("x", patches.Decrement(3)); },
       {{"x", 0}}},
      {"decrement stops at 0",
       {{"x", 3}},
       [&] { return ValuesPatch("x", patches.Decrement(4)); },
       {{"x", 0}}},
      {"decrement a new counter",
       {},
       [&] { return ValuesPatch("x", patches.Decrement(4)); },
       {{"x", 0}}},
      {"increment stops at the largest value",
       {{"x", kMax - 1}},
       [&] { return ValuesPatch("x", patches.Increment(2)); },
       {{"x", kMax}}},
      {"the largest increment",
       {},
       [&] { return ValuesPatch("x", patches.Increment(kMax)); },
       {{"x", kMax}}},
      {"the largest decrement",
       {{"x", kMax}},
       [&] { return ValuesPatch("x", patches.Decrement(kMax)); },
       {{"x", 0}}},
      {"set the largest value",
       {},
       [&] { return ValuesPatch("x", patches.Declare(patches.QWord(kMax))); },
       {{"x", kMax}}},
      {"names with full stops and carets",
       {{"a.b", 1}},
       [&] {
         // Names are matched whole, so "a.b" is one counter going from 1 to 2 and not a path
         // through "a", and "^c" is an ordinary new name.
         return patches.Packed(patches.Comp(
             "Values",
             patches.Comp("a.b", patches.Increment(1), "^c", patches.Declare(patches.QWord(2)))));
       },
       {{"a.b", 2}, {"^c", 2}}},
      {"several counters, others untouched",
       {{"a", 1}, {"b", 2}, {"c", 3}},
       [&] {
         // "b" is absent from the patch and has to keep its 2, while "a" goes from 1 to 11 and "c"
         // from 3 to 2.
         return patches.Packed(patches.Comp(
             "Values", patches.Comp("a", patches.Increment(10), "c", patches.Decrement(1))));
       },
       {{"a", 11}, {"b", 2}, {"c", 2}}},
      {"an empty diff", {{"a", 1}}, [&] { return patches.EmptyDiff(); }, {{"a", 1}}},
      {"a packed diff without entries",
       {{"a", 1}},
       [&] { return patches.Packed(patches.Comp()); },
       {{"a", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Por::UnitPtr stored = Stored(c.before);

    // The patch is a temporary destroyed at the end of this statement, so the counters below are
    // read from an object that has to stand without it.
    const Common::Error applied = HostServices::ApplyPackedDiff(*stored, *c.patch(), host.f);

    EXPECT_TRUE(applied.IsSuccess()) << applied.GetCode();
    // Compares the whole map, so a counter that was lost, added or changed by mistake fails the
    // case as well.
    EXPECT_EQ(HostServices::ReadCounterValues(*stored), c.after);
  }
}

TEST_P(PackedDiffTest, DeclaredUnitsAreStoredWithoutTheirStateTrait) {
  Por::UnitPtr stored = Stored({});
  // The entry has two traits, its state and "Unit", and nothing is stored under "x". It therefore
  // takes the copying route, where only the state trait may be dropped.
  const Por::UnitPtr patch = patches.Packed(
      patches.Comp("Values", patches.Comp("x", patches.With(patches.Declare(patches.QWord(7)),
                                                            "Unit", patches.Str(u"s")))));

  ASSERT_TRUE(HostServices::ApplyPackedDiff(*stored, *patch, host.f).IsSuccess());

  const Por::UnitPtr expected = host.CountersObject(
      kMachine, host.Comp("x", host.With(host.QWord(7), "Unit", host.Str(u"s"))));
  EXPECT_TRUE(PorHost::AreUnitsEqual(*stored, *expected));
}

// A declaration replaces the stored unit whole, over a stored counter too:
// the entry's other traits come along, the stored unit's traits go.
TEST_P(PackedDiffTest, DeclarationsReplaceStoredCountersWithTheirTraits) {
  struct Case {
    const char* name;
    std::function<Por::UnitPtr()> storedCounter;
    std::function<Por::UnitPtr()> entry;
    std::function<Por::UnitPtr()> expected;
  };
  // The first two cases each break one condition for setting the value in place: the entry has a
  // second trait, or the stored counter has one. Only the last case, bare over bare, takes that
  // shortcut, and its result has to look the same as a copy.
  const Case cases[] = {
      {"an entry with another trait over a bare counter", [&] { return host.QWord(9); },
       [&] { return patches.With(patches.Declare(patches.QWord(7)), "Unit", patches.Str(u"s")); },
       [&] { return host.With(host.QWord(7), "Unit", host.Str(u"s")); }},
      {"a bare entry over a counter with a trait",
       [&] { return host.With(host.QWord(9), "Unit", host.Str(u"s")); },
       [&] { return patches.Declare(patches.QWord(7)); }, [&] { return host.QWord(7); }},
      {"a bare entry over a bare counter", [&] { return host.QWord(9); },
       [&] { return patches.Declare(patches.QWord(7)); }, [&] { return host.QWord(7); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Por::UnitPtr stored = host.CountersObject(kMachine, host.Comp("x", c.storedCounter()));
    const Por::UnitPtr patch = ValuesPatch("x", c.entry());

    ASSERT_TRUE(HostServices::ApplyPackedDiff(*stored, *patch, host.f).IsSuccess());

    const Por::UnitPtr expected = host.CountersObject(kMachine, host.Comp("x", c.expected()));
    EXPECT_TRUE(PorHost::AreUnitsEqual(*stored, *expected));
  }
}

TEST_P(PackedDiffTest, MissingCompositesOnTheWayAreCreated) {
  // Neither "Values" nor "deep" exists, so the check runs with no stored unit below the root and
  // applying creates both before the counter. The counter starts at 0 and ends at 4.
  Por::UnitPtr stored = host.Comp("ID", host.Key(kMachine));
  const Por::UnitPtr patch = patches.Packed(
      patches.Comp("Values", patches.Comp("deep", patches.Comp("x", patches.Increment(4)))));

  ASSERT_TRUE(HostServices::ApplyPackedDiff(*stored, *patch, host.f).IsSuccess());

  const Por::UnitPtr expected = host.Comp("ID", host.Key(kMachine), "Values",
                                          host.Comp("deep", host.Comp("x", host.QWord(4))));
  EXPECT_TRUE(PorHost::AreUnitsEqual(*stored, *expected));
}

TEST_P(PackedDiffTest, RefusedPatchesLeaveTheObjectAsItWas) {
  struct Case {
    const char* name;
    std::function<Por::UnitPtr()> patch;
    uint32_t code;
  };
  // The codes separate two kinds of refusal: the malformed cases are wrong whatever is stored,
  // while the mismatches are well-formed patches that meet a string or a counter where something
  // else is needed.
  const Case cases[] = {
      {"no diff marker",
       [&] { return patches.Comp("Values", patches.Comp("a", patches.Increment(1))); },
       HostServices::kMalformedPatchCode},
      {"both markers", [&] { return patches.With(patches.Packed(patches.Comp()), "EmptyDiff"); },
       HostServices::kMalformedPatchCode},
      {"a packed diff that is not a composite", [&] { return patches.Packed(patches.QWord(1)); },
       HostServices::kMalformedPatchCode},
      {"an entry with two states",
       [&] { return ValuesPatch("a", patches.With(patches.Increment(1), "StateDeclaration")); },
       HostServices::kMalformedPatchCode},
      {"a value without a state", [&] { return ValuesPatch("a", patches.QWord(1)); },
       HostServices::kMalformedPatchCode},
      {"an amount that is not unsigned",
       [&] {
         // The entry's own value is unsigned and the amount is a positive 1, so the signed type of
         // the trait's unit is the only reason for refusal.
         return ValuesPatch(
             "a", patches.With(patches.QWord(1), "IncrementState", patches.f.CreateSQWord(1)));
       },
       HostServices::kMalformedPatchCode},
      {"an increment of a string", [&] { return ValuesPatch("name", patches.Increment(1)); },
       HostServices::kPatchMismatchCode},
      {"a path through a counter",
       [&] { return ValuesPatch("a", patches.Comp("b", patches.Increment(1))); },
       HostServices::kPatchMismatchCode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A valid entry first ("Values/0" orders before the bad one), so that a
    // partial application would show.
    Por::UnitPtr stored =
        host.CountersObject(kMachine, host.Comp("a", host.QWord(1), "name", host.Str(u"n")));
    // Needs to be a separate copy taken before the call, as `stored` is changed in place and could
    // not show its own earlier state.
    const Por::UnitPtr before = PorHost::CopyUnit(*stored, host.f);
    Por::UnitPtr patch = c.patch();
    // A root that is not a composite, as in the QWord case, is left as it is. The case with both
    // markers has an empty root, so `values` stays null and nothing is added there either.
    if (auto* root = Por::Construction::GetIf<Por::Construction::CompositeValue>(*patch)) {
      Por::Construction::Unit* values = nullptr;
      auto take = Por::MakeItemProcessor<Por::Construction::Property>(
          [&](Por::Construction::Property& p) { values = &p.GetUnit(); });
      root->Find("Values", take);
      if (values != nullptr) {
        // The stored object has no counter "0", so applying this entry would create one with value
        // 1 and the comparison with `before` would fail.
        Por::Construction::GetIf<Por::Construction::CompositeValue>(*values)->Set(
            patches.f.CreateProperty(Por::PropertyName(std::string_view("0")),
                                     patches.Increment(1)));
      }
    }

    const Common::Error applied = HostServices::ApplyPackedDiff(*stored, *patch, host.f);

    EXPECT_EQ(applied.GetCode(), c.code);
    EXPECT_FALSE(applied.GetMessage().empty());
    EXPECT_TRUE(PorHost::AreUnitsEqual(*stored, *before));
  }
}

TEST_P(PackedDiffTest, StoredObjectThatIsNotACompositeIsAMismatch) {
  Por::UnitPtr stored = host.QWord(1);
  // The patch itself is well formed, so it passes the marker and composite tests and is refused
  // only for the type of the stored root.
  EXPECT_EQ(HostServices::ApplyPackedDiff(*stored, *ValuesPatch("a", patches.Increment(1)), host.f)
                .GetCode(),
            HostServices::kPatchMismatchCode);
}

// GoogleTest allows only letters, digits and underscores in these names, so "in-memory" cannot
// serve as its own suffix and each parameter is mapped to a name.
INSTANTIATE_TEST_SUITE_P(BothFactories, PackedDiffTest, testing::Values("in-memory", "host"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           // The parameter is a C string, and comparing it directly with "host"
                           // would compare addresses; the std::string makes it a comparison of
                           // text.
                           return std::string(info.param) == "host" ? "HostPatches"
                                                                    : "AddonPatches";
                         });

}  // namespace
