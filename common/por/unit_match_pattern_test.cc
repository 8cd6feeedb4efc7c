/*
 * Matches source units against pattern units and compares the answers with tables of expected
 * results. Builder functions fill the tables from two Makers, one for sources and one for
 * patterns, so the same rows run for each pair from FactoryPairs, including units made by
 * different factories. Operator rows are asked twice, through MatchPattern and through the
 * function that GetPatternByName returns, and both must agree. Other rows cover nested and
 * combined patterns, the errors of bad patterns, the small query functions, and very deep chains
 * matched on a thread with a small stack.
 */
#include "common/por/unit_match.h"

#include <pthread.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/message_ids.h"
#include "common/localized_error.h"
#include "common/por/algorithm_test_support.h"
#include "common/por/factory_units_test_support.h"

namespace {

using Por::UnitPtr;
using Por::Testing::AddonFactory;
using Por::Testing::CatchError;
using Por::Testing::Caught;
using Por::Testing::FactoryPairs;
using Por::Testing::HasTag;
using Por::Testing::HostFactory;
using Por::Testing::Maker;

// `matches` is the answer for both routes, MatchPattern and the operator's own function. The
// function sees just the source and the operand, so a row whose source and pattern differ in type
// could get two different answers. A pattern with two operator traits could too, since each trait
// is then checked against the row's one result.
struct OperatorCase {
  const char* description;
  UnitPtr source;
  UnitPtr pattern;  // a unit of the source's type with one operator trait
  bool matches;
};

// One row per operator outcome; sources come from `s`, patterns from `p`.
std::vector<OperatorCase> OperatorCases(const Maker& s, const Maker& p) {
  // Patterns with a trait are judged by the trait, so the value under it, often 0, serves to give
  // the pattern the source's type.
  std::vector<OperatorCase> cases;
  // Takes the units by value and moves them into the row, which then owns them. The description is
  // kept as a bare pointer, so it has to be a string literal or something else that outlives the
  // table.
  auto add = [&](const char* description, UnitPtr source, UnitPtr pattern, bool matches) {
    cases.push_back({description, std::move(source), std::move(pattern), matches});
  };
  // A pattern unit `base` with the trait `name` = `operand`.
  auto with = [&](UnitPtr base, const char* name, UnitPtr operand) {
    return p.WithTrait(std::move(base), name, std::move(operand));
  };
  // The operand of Between: a composite that holds both ends by name.
  auto range = [&](UnitPtr from, UnitPtr to) {
    return p.Obj("From", std::move(from), "To", std::move(to));
  };
  // One entry of the other map form, a composite with `first` as the key and `second` as the
  // value. An array of such entries can stand in for the composite that `range` builds.
  auto keyed = [&](const char16_t* key, UnitPtr value) {
    return p.Obj("first", p.Str(key), "second", std::move(value));
  };
  // Puts a trait on the source side. It uses `s`, so that a source tree comes wholly from the
  // source's factory, as `with` does for patterns with `p`.
  auto marked = [&](UnitPtr unit, const char* trait, UnitPtr value) {
    return s.WithTrait(std::move(unit), trait, std::move(value));
  };

  // Source 1 matches although the pattern holds 9 and the operand is nil: neither is compared.
  add("AnyValue holds for any value", s.SDWord(1), with(p.SDWord(9), "AnyValue", p.Nil()), true);
  add("EqualValue with an equal value", s.SDWord(5), with(p.SDWord(0), "EqualValue", p.SDWord(5)),
      true);
  add("EqualValue ignores traits", marked(s.SDWord(5), "T", s.Nil()),
      with(p.SDWord(0), "EqualValue", p.SDWord(5)), true);
  // The numbers are equal but the types are not. No operator in this table converts between number
  // types.
  add("EqualValue with another type", s.SDWord(5), with(p.SDWord(0), "EqualValue", p.SQWord(5)),
      false);
  add("Less", s.SDWord(1), with(p.SDWord(0), "Less", p.SDWord(2)), true);
  add("Less with an equal value", s.SDWord(2), with(p.SDWord(0), "Less", p.SDWord(2)), false);
  // 1 is below 2, yet the answer is false because the operand has another type. The matching
  // Greater row, 3 against 2, is false as well, so units of different types are neither less nor
  // greater here.
  add("Less with another type", s.SDWord(1), with(p.SDWord(0), "Less", p.SQWord(2)), false);
  add("Less over strings", s.Str(u"a"), with(p.Str(u""), "Less", p.Str(u"b")), true);
  add("LessEqual with an equal value", s.SDWord(2), with(p.SDWord(0), "LessEqual", p.SDWord(2)),
      true);
  add("LessEqual with a greater value", s.SDWord(3), with(p.SDWord(0), "LessEqual", p.SDWord(2)),
      false);
  add("LessEqual with another type", s.SDWord(1), with(p.SDWord(0), "LessEqual", p.Byte(2)), false);
  add("Greater", s.SDWord(3), with(p.SDWord(0), "Greater", p.SDWord(2)), true);
  add("Greater with an equal value", s.SDWord(2), with(p.SDWord(0), "Greater", p.SDWord(2)), false);
  add("Greater with another type", s.SDWord(3), with(p.SDWord(0), "Greater", p.SQWord(2)), false);
  add("GreaterEqual with an equal value", s.SDWord(2),
      with(p.SDWord(0), "GreaterEqual", p.SDWord(2)), true);
  add("GreaterEqual with a smaller value", s.SDWord(1),
      with(p.SDWord(0), "GreaterEqual", p.SDWord(2)), false);
  add("GreaterEqual with another type", s.SDWord(3), with(p.SDWord(0), "GreaterEqual", p.SQWord(2)),
      false);
  // The values tie at 2, and the extra trait on the source tips the order: Greater holds and
  // LessEqual fails. EqualValue leaves traits out, so one source can satisfy both EqualValue and
  // Greater with the same operand.
  add("order counts traits: an equal value with a trait is greater",
      marked(s.SDWord(2), "T", s.Nil()), with(p.SDWord(0), "Greater", p.SDWord(2)), true);
  add("order counts traits: not less", marked(s.SDWord(2), "T", s.Nil()),
      with(p.SDWord(0), "LessEqual", p.SDWord(2)), false);
  // Both ends belong to the range: for 1 to 5, the sources 1, 3 and 5 match, while 0 and 6 do not.
  add("Between at From", s.SDWord(1), with(p.SDWord(0), "Between", range(p.SDWord(1), p.SDWord(5))),
      true);
  add("Between at To", s.SDWord(5), with(p.SDWord(0), "Between", range(p.SDWord(1), p.SDWord(5))),
      true);
  add("Between inside", s.SDWord(3), with(p.SDWord(0), "Between", range(p.SDWord(1), p.SDWord(5))),
      true);
  add("Between below", s.SDWord(0), with(p.SDWord(0), "Between", range(p.SDWord(1), p.SDWord(5))),
      false);
  add("Between above", s.SDWord(6), with(p.SDWord(0), "Between", range(p.SDWord(1), p.SDWord(5))),
      false);
  // Both ends share one type, so the range itself is valid and the answer is a plain false. Ends
  // of two different types raise an error instead, as the error table shows.
  add("Between with a range of another type", s.SDWord(3),
      with(p.SDWord(0), "Between", range(p.SQWord(1), p.SQWord(5))), false);
  // To stands before From, so the ends must be found by key and not by position.
  add("Between with a key-value range", s.SDWord(3),
      with(p.SDWord(0), "Between", p.Arr(keyed(u"To", p.SDWord(5)), keyed(u"From", p.SDWord(1)))),
      true);
  add("In", s.SDWord(2), with(p.SDWord(0), "In", p.Arr(p.SDWord(1), p.SDWord(2))), true);
  add("In without the value", s.SDWord(4), with(p.SDWord(0), "In", p.Arr(p.SDWord(1), p.SDWord(2))),
      false);
  // In uses the equality that counts traits, so a plain 2 is not found among elements where 2
  // carries T. ValueIn gives the opposite answer for the same units.
  add("In compares traits", s.SDWord(2),
      with(p.SDWord(0), "In", p.Arr(p.WithTrait(p.SDWord(2), "T", p.Nil()))), false);
  // A scalar operand makes In false, even though it equals the source. HasIntersection differs: it
  // raises an error when its operand is no array.
  add("In with a non-array operand", s.SDWord(2), with(p.SDWord(0), "In", p.SDWord(2)), false);
  add("ValueIn ignores traits", s.SDWord(2),
      with(p.SDWord(0), "ValueIn", p.Arr(p.WithTrait(p.SDWord(2), "T", p.Nil()))), true);
  // Leaving traits out does not loosen the type check: 2 as another number type is still no match.
  add("ValueIn with another type", s.SDWord(2), with(p.SDWord(0), "ValueIn", p.Arr(p.SQWord(2))),
      false);
  // The roles are turned round compared with In: the source is the array, and the operand is the
  // single unit looked for in it.
  add("IncludedInArray", s.Arr(s.SDWord(1), s.SDWord(2)),
      with(p.Arr(), "IncludedInArray", p.SDWord(2)), true);
  add("IncludedInArray without the value", s.Arr(s.SDWord(1)),
      with(p.Arr(), "IncludedInArray", p.SDWord(2)), false);
  add("IncludedInArray compares traits", s.Arr(s.WithTrait(s.SDWord(2), "T", s.Nil())),
      with(p.Arr(), "IncludedInArray", p.SDWord(2)), false);
  add("ValueIncludedInArray ignores traits", s.Arr(s.WithTrait(s.SDWord(2), "T", s.Nil())),
      with(p.Arr(), "ValueIncludedInArray", p.SDWord(2)), true);
  // One common element is enough: 1, 2 and 3, 2 share the 2, and its position does not matter.
  add("HasIntersection with a shared value", s.Arr(s.SDWord(1), s.SDWord(2)),
      with(p.Arr(), "HasIntersection", p.Arr(p.SDWord(3), p.SDWord(2))), true);
  add("HasIntersection without one", s.Arr(s.SDWord(1)),
      with(p.Arr(), "HasIntersection", p.Arr(p.SDWord(2))), false);
  // There is no variant of HasIntersection that counts traits in this table; a 1 with T meets a
  // plain 1.
  add("HasIntersection compares values only", s.Arr(s.WithTrait(s.SDWord(1), "T", s.Nil())),
      with(p.Arr(), "HasIntersection", p.Arr(p.SDWord(1))), true);
  add("HasIntersection with an empty source", s.Arr(),
      with(p.Arr(), "HasIntersection", p.Arr(p.SDWord(1))), false);
  // `%` covers the b in abc, but ab has nothing left for the closing c and fails.
  add("Like", s.Str(u"abc"), with(p.Str(u""), "Like", p.Str(u"a%c")), true);
  add("Like without a match", s.Str(u"ab"), with(p.Str(u""), "Like", p.Str(u"a%c")), false);
  // An array with the trait Searchable matches when one of its strings does. Here x fails, the
  // number 5 is passed over without an error, and abc fits a_c, where `_` stands for one
  // character.
  add("Like on a searchable array",
      marked(s.Arr(s.Str(u"x"), s.SDWord(5), s.Str(u"abc")), "Searchable", s.Nil()),
      with(p.Arr(), "Like", p.Str(u"a_c")), true);
  add("Like on a searchable array without a match",
      marked(s.Arr(s.Str(u"x"), s.SDWord(5)), "Searchable", s.Nil()),
      with(p.Arr(), "Like", p.Str(u"a%")), false);
  // The element abc would fit a%, so the false comes from the missing trait alone.
  add("Like on an array without the trait Searchable", s.Arr(s.Str(u"abc")),
      with(p.Arr(), "Like", p.Str(u"a%")), false);
  // The operand is a valid string, so a source that is no string just fails to match. With an
  // operand that is no string, Like raises an error whatever the source is.
  add("Like on another type", s.SDWord(1), with(p.SDWord(0), "Like", p.Str(u"%")), false);
  // The operand has to be the beginning of the source: abc starts with ab. The same text counts as
  // its own prefix, and an operand longer than the source cannot match.
  add("DirectRelative with a prefix", s.Str(u"abc"),
      with(p.Str(u""), "DirectRelative", p.Str(u"ab")), true);
  add("DirectRelative with the same text", s.Str(u"ab"),
      with(p.Str(u""), "DirectRelative", p.Str(u"ab")), true);
  add("DirectRelative with a longer operand", s.Str(u"a"),
      with(p.Str(u""), "DirectRelative", p.Str(u"ab")), false);
  // Upper and lower case are different code units, so Abc does not start with ab.
  add("DirectRelative compares code units", s.Str(u"Abc"),
      with(p.Str(u""), "DirectRelative", p.Str(u"ab")), false);
  add("DirectRelative on another type", s.SDWord(1),
      with(p.SDWord(0), "DirectRelative", p.Str(u"")), false);
  // The operand of Not is a pattern in its own right, matched against the same source, and the
  // answer is turned round.
  add("Not of a matching pattern", s.SDWord(5), with(p.SDWord(0), "Not", p.SDWord(5)), false);
  add("Not of a failing pattern", s.SDWord(6), with(p.SDWord(0), "Not", p.SDWord(5)), true);
  // The inner pattern fails on its type, and Not turns this failure into a match. A mismatch of
  // type below Not is therefore a yes.
  add("Not of a pattern of another type", s.SDWord(5), with(p.SDWord(0), "Not", p.SQWord(5)), true);
  add("Or with a matching alternative", s.SDWord(6),
      with(p.SDWord(0), "Or", p.Arr(p.SDWord(5), p.SDWord(6))), true);
  add("Or without one", s.SDWord(7), with(p.SDWord(0), "Or", p.Arr(p.SDWord(5), p.SDWord(6))),
      false);
  // With no alternatives to choose from, Or holds, unlike std::any_of over an empty range. An
  // operand that is no array is treated the same way in the next row.
  add("Or with an empty array", s.SDWord(7), with(p.SDWord(0), "Or", p.Arr()), true);
  add("Or with a non-array operand", s.SDWord(7), with(p.SDWord(0), "Or", p.SDWord(1)), true);
  // Each alternative is a full pattern with operators of its own: 7 is not less than 0, but it is
  // greater than 6.
  add("Or of patterns with operators", s.SDWord(7),
      with(p.SDWord(0), "Or",
           p.Arr(p.WithTrait(p.SDWord(0), "Less", p.SDWord(0)),
                 p.WithTrait(p.SDWord(0), "Greater", p.SDWord(6)))),
      true);
  // From here on the operators look at the source's traits and not at its value: the source needs
  // a trait with the operator's own name, whose value equals the operand.
  add("Is with the value", marked(s.SDWord(1), "Is", s.Str(u"x")),
      with(p.SDWord(0), "Is", p.Str(u"x")), true);
  add("Is with another value", marked(s.SDWord(1), "Is", s.Str(u"x")),
      with(p.SDWord(0), "Is", p.Str(u"y")), false);
  // The trait's value x carries a trait T itself, which is left out of the comparison.
  add("Is compares values only", marked(s.SDWord(1), "Is", s.WithTrait(s.Str(u"x"), "T", s.Nil())),
      with(p.SDWord(0), "Is", p.Str(u"x")), true);
  // A nil operand does not mean "absent": without the trait on the source there is nothing to
  // match.
  add("Is without the trait", s.SDWord(1), with(p.SDWord(0), "Is", p.Nil()), false);
  // A source may carry the same trait twice. The operand b equals the second one, so the search
  // must not stop at the first trait of that name.
  add("Is with one of two", marked(marked(s.SDWord(1), "Is", s.Str(u"a")), "Is", s.Str(u"b")),
      with(p.SDWord(0), "Is", p.Str(u"b")), true);
  add("PrimaryKey", marked(s.SDWord(1), "PrimaryKey", s.Nil()),
      with(p.SDWord(0), "PrimaryKey", p.Nil()), true);
  // ForeignKey has the same nil value, but only a trait named like the operator counts.
  add("PrimaryKey under another name", marked(s.SDWord(1), "ForeignKey", s.Nil()),
      with(p.SDWord(0), "PrimaryKey", p.Nil()), false);
  add("ForeignKey", marked(s.SDWord(1), "ForeignKey", s.Str(u"T")),
      with(p.SDWord(0), "ForeignKey", p.Str(u"T")), true);
  add("Source with the value", marked(s.SDWord(1), "Source", s.Str(u"a")),
      with(p.SDWord(0), "Source", p.Str(u"a")), true);
  add("Source with another value", marked(s.SDWord(1), "Source", s.Str(u"a")),
      with(p.SDWord(0), "Source", p.Str(u"b")), false);
  // AnyValue on the operand drops the comparison of values: a matches although the operand holds
  // b.
  add("Source with AnyValue", marked(s.SDWord(1), "Source", s.Str(u"a")),
      with(p.SDWord(0), "Source", p.WithTrait(p.Str(u"b"), "AnyValue", p.Nil())), true);
  // AnyValue frees the value, not the presence: a source without the trait Source still fails.
  add("Source with AnyValue and no Source trait", s.SDWord(1),
      with(p.SDWord(0), "Source", p.WithTrait(p.Nil(), "AnyValue", p.Nil())), false);
  return cases;
}

TEST(PatternTest, EveryOperatorOnUnitsOfEitherFactory) {
  for (const Por::Testing::FactoryPair& pair : FactoryPairs()) {
    SCOPED_TRACE(pair.description);
    // The rows own their units, so the table is built afresh for each pair of factories.
    for (const OperatorCase& row : OperatorCases(Maker(*pair.first), Maker(*pair.second))) {
      SCOPED_TRACE(row.description);
      EXPECT_EQ(Por::Util::MatchPattern(*row.source, *row.pattern), row.matches);
      // The operator's function gives the same answer.
      auto call =
          Por::MakeItemProcessor<const Por::View::Trait>([&](const Por::View::Trait& trait) {
            // The trait's name selects the function and the trait's unit is the operand, which
            // skips the type check that MatchPattern makes on the pattern unit itself.
            const Por::Util::PatternFunction function =
                Por::Util::GetPatternByName(trait.GetName());
            EXPECT_EQ(function(*row.source, trait.GetUnit()), row.matches) << "by GetPatternByName";
          });
      // Visits the traits of the pattern's root. A row without a trait would pass through here
      // with no second check at all.
      row.pattern->GetTraits().ForEach(call);
    }
  }
}

// An unknown name makes GetPatternByName throw, so an operator that is gone shows up as an
// exception. The comparison with null covers a name that is known but has no function. A new
// operator has to be added to this list by hand.
TEST(PatternTest, EveryOperatorHasAFunction) {
  for (const char* name : {"AnyValue",
                           "EqualValue",
                           "Less",
                           "LessEqual",
                           "Greater",
                           "GreaterEqual",
                           "Between",
                           "In",
                           "ValueIn",
                           "IncludedInArray",
                           "ValueIncludedInArray",
                           "HasIntersection",
                           "Like",
                           "DirectRelative",
                           "Not",
                           "Or",
                           "Is",
                           "PrimaryKey",
                           "ForeignKey",
                           "Source"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(Por::Util::GetPatternByName(Por::PropertyName(std::string_view(name))), nullptr);
  }
}

// Unlike OperatorCase, a pattern here may have no trait, several traits, nested properties or a
// type other than the source's, so the row's answer holds for MatchPattern as a whole and not for
// a single operator.
struct MatchCase {
  const char* description;
  UnitPtr source;
  UnitPtr pattern;
  bool matches;
};

std::vector<MatchCase> MatchCases(const Maker& s, const Maker& p) {
  std::vector<MatchCase> cases;
  auto add = [&](const char* description, UnitPtr source, UnitPtr pattern, bool matches) {
    cases.push_back({description, std::move(source), std::move(pattern), matches});
  };
  auto with = [&](UnitPtr base, const char* name, UnitPtr operand) {
    return p.WithTrait(std::move(base), name, std::move(operand));
  };
  // A nil pattern without traits is the wildcard: it accepts a composite as well as a nil.
  add("a nil pattern without traits matches a composite", s.Obj("a", s.SDWord(1)), p.Nil(), true);
  add("a nil pattern without traits matches a nil", s.Nil(), p.Nil(), true);
  // One trait ends the wildcard. The pattern's nil type is now compared with the source's, and the
  // number 1 fails before AnyValue could accept it.
  add("a nil pattern with AnyValue needs a nil source", s.SDWord(1),
      with(p.Nil(), "AnyValue", p.Nil()), false);
  // Without traits, a scalar or array pattern is an equality test: type and value must agree,
  // while traits on the source are left out.
  add("a plain value matches an equal value", s.SDWord(5), p.SDWord(5), true);
  add("a plain value ignores the source's traits", s.WithTrait(s.SDWord(5), "T", s.Nil()),
      p.SDWord(5), true);
  add("a plain value refuses another value", s.SDWord(6), p.SDWord(5), false);
  add("a plain value refuses another type", s.SQWord(5), p.SDWord(5), false);
  add("a plain array compares its elements", s.Arr(s.SDWord(1)), p.Arr(p.SDWord(1)), true);
  // The source 2 differs from the pattern's own 0 and still matches, as the list 1, 2, 3 alone
  // decides.
  add("the pattern's own value is ignored when it has traits: ValueIn", s.SDWord(2),
      with(p.SDWord(0), "ValueIn", p.Arr(p.SDWord(1), p.SDWord(2), p.SDWord(3))), true);
  add("ValueIn with another type", s.SQWord(2),
      with(p.SDWord(0), "ValueIn", p.Arr(p.SDWord(1), p.SDWord(2), p.SDWord(3))), false);
  // Two operators on one unit, for values from 10 up to but not including 20. It builds a new
  // pattern on each call, because `add` takes ownership of what it is given. So 10 and 15 match,
  // and 20 fails on Less.
  auto window = [&] {
    return with(with(p.SDWord(0), "GreaterEqual", p.SDWord(10)), "Less", p.SDWord(20));
  };
  add("all traits must hold: the lower end", s.SDWord(10), window(), true);
  add("all traits must hold: the upper end", s.SDWord(20), window(), false);
  add("all traits must hold: inside", s.SDWord(15), window(), true);
  // Properties are required one way only: what the pattern names must be in the source and match,
  // and what the source has beyond that is ignored.
  add("a composite pattern leaves other properties free", s.Obj("a", s.SDWord(5), "b", s.SDWord(6)),
      p.Obj("a", p.SDWord(5)), true);
  add("a composite pattern needs its properties", s.Obj("b", s.SDWord(6)), p.Obj("a", p.SDWord(5)),
      false);
  add("a composite pattern matches each property", s.Obj("a", s.SDWord(6)), p.Obj("a", p.SDWord(5)),
      false);
  // With no property to require, only the type is left to check. The next row shows that it still
  // is: an array is refused.
  add("an empty composite pattern matches any composite", s.Obj("x", s.Nil()), p.Obj(), true);
  add("a composite pattern refuses another type", s.Arr(), p.Obj(), false);
  // Each property is matched with its own operator: Anna fits A%, and 30 lies between 18 and 65.
  add("sub-patterns with operators", s.Obj("name", s.Str(u"Anna"), "age", s.SDWord(30)),
      p.Obj("name", with(p.Str(u""), "Like", p.Str(u"A%")), "age",
            with(p.SDWord(0), "Between", p.Obj("From", p.SDWord(18), "To", p.SDWord(65)))),
      true);
  add("nested sub-patterns", s.Obj("a", s.Obj("b", s.Str(u"xyz"))),
      p.Obj("a", p.Obj("b", with(p.Str(u""), "Like", p.Str(u"x%")))), true);
  add("nested sub-patterns that fail", s.Obj("a", s.Obj("b", s.Str(u"yz"))),
      p.Obj("a", p.Obj("b", with(p.Str(u""), "Like", p.Str(u"x%")))), false);
  add("a composite pattern's traits and properties both count",
      s.WithTrait(s.Obj("a", s.SDWord(1)), "PrimaryKey", s.Nil()),
      with(p.Obj("a", p.SDWord(1)), "PrimaryKey", p.Nil()), true);
  // Property a matches, so the false can only come from the missing trait PrimaryKey. Matching
  // properties do not make up for a failed trait.
  add("a composite pattern's traits fail first", s.Obj("a", s.SDWord(1)),
      with(p.Obj("a", p.SDWord(1)), "PrimaryKey", p.Nil()), false);
  // The empty composite carrying Not only sets the type. The inner pattern wants 2, finds 1 and
  // fails, which Not turns into a match.
  add("Not of a composite sub-pattern", s.Obj("a", s.SDWord(1)),
      with(p.Obj(), "Not", p.Obj("a", p.SDWord(2))), true);
  add("Or of composite alternatives", s.Obj("a", s.SDWord(2)),
      with(p.Obj(), "Or", p.Arr(p.Obj("a", p.SDWord(1)), p.Obj("a", p.SDWord(2)))), true);
  // 3 is neither 1 nor 2, so Or fails and Not makes the property match.
  add("Or inside Not inside a property", s.Obj("a", s.SDWord(3)),
      p.Obj("a",
            with(p.SDWord(0), "Not", with(p.SDWord(0), "Or", p.Arr(p.SDWord(1), p.SDWord(2))))),
      true);
  // Traits of the same name are not merged; each has to hold. 2 is in both lists here, while in
  // the next row the second list has just 3.
  add("two Or traits that both hold", s.SDWord(2),
      with(with(p.SDWord(0), "Or", p.Arr(p.SDWord(1), p.SDWord(2))), "Or",
           p.Arr(p.SDWord(3), p.SDWord(2))),
      true);
  add("two Or traits of which one fails", s.SDWord(2),
      with(with(p.SDWord(0), "Or", p.Arr(p.SDWord(1), p.SDWord(2))), "Or", p.Arr(p.SDWord(3))),
      false);
  // 1 is not less than 0, so the answer is settled before Zzz is looked up; a lookup would throw.
  // This fixes the order too: traits are tried in the order they were added.
  add("the operators stop at the first that fails, before an unknown one", s.SDWord(1),
      with(with(p.SDWord(0), "Less", p.SDWord(0)), "Zzz", p.Nil()), false);
  // The type check comes first, so the unknown name Foo raises no error. With a source of the
  // pattern's type, the error table expects the throw.
  add("a source of another type is refused before any operator", s.SQWord(1),
      with(p.SDWord(0), "Foo", p.Nil()), false);
  return cases;
}

TEST(PatternTest, MatchPatternFollowsThePatternsStructure) {
  for (const Por::Testing::FactoryPair& pair : FactoryPairs()) {
    SCOPED_TRACE(pair.description);
    for (const MatchCase& row : MatchCases(Maker(*pair.first), Maker(*pair.second))) {
      SCOPED_TRACE(row.description);
      EXPECT_EQ(Por::Util::MatchPattern(*row.source, *row.pattern), row.matches);
    }
  }
}

// `file`, `function` and `line` give the place that the error is expected to carry. They follow
// the source of the matching code, so moving a throw there means changing the rows here.
struct ErrorCase {
  const char* description;
  std::function<void()> action;
  uint32_t code;
  const char* file;
  const char* function;
  uint32_t line;
  Common::String message;
};

// Runs with one mix of factories, addon sources against host patterns. Its rows also fix the order
// of checks, since a bad operand must be reported even where the source's type would already rule
// out a match.
TEST(PatternTest, BadPatternsAreRefusedWithTheirErrors) {
  const Maker s(AddonFactory());
  const Maker p(HostFactory());
  // Only prepares the call. MatchPattern runs when CatchError invokes the action, so the error is
  // raised there and not while the table is being built.
  auto match = [](UnitPtr source, UnitPtr pattern) {
    // Shared, so that the row's action can be copied into std::function.
    std::shared_ptr<Por::Construction::Unit> heldSource(std::move(source));
    std::shared_ptr<Por::Construction::Unit> heldPattern(std::move(pattern));
    return [heldSource, heldPattern] { Por::Util::MatchPattern(*heldSource, *heldPattern); };
  };
  auto with = [&](UnitPtr base, const char* name, UnitPtr operand) {
    return p.WithTrait(std::move(base), name, std::move(operand));
  };
  constexpr char kMatch[] = "common/por/unit_match";
  constexpr char kAccessor[] = "common/por/const_data_accessor";
  // The expected texts are formatted from the catalogue entries that the errors are expected to
  // use, so the rows hold no wording of their own.
  const Common::String invalidOperand =
      Common::FormatLocalizedMessage(Catalogue::kInvalidPatternOperand, {});
  const Common::String invalidRange =
      Common::FormatLocalizedMessage(Catalogue::kInvalidPatternRange, {});
  auto missing = [](const char16_t* name) {
    return Common::FormatLocalizedMessage(Catalogue::kMissingMember, {name});
  };
  auto unknown = [](const char16_t* name) {
    return Common::FormatLocalizedMessage(Catalogue::kUnknownPatternOperator, {name});
  };

  // Some rows isolate one check. An empty range lacks both ends and To is reported, so To is read
  // before From; a scalar operand has no members and ends the same way. In the Or row, 1 fails
  // against the first alternative 2, so that the second one with Baz is reached.
  const std::vector<ErrorCase> cases = {
      {"Between with From and To of different types",
       match(s.SDWord(3),
             with(p.SDWord(0), "Between", p.Obj("From", p.SDWord(1), "To", p.SQWord(5)))),
       0x00FA000E, kMatch, "ValidateBetweenPattern", 60, invalidRange},
      {"Between without To",
       match(s.SDWord(3), with(p.SDWord(0), "Between", p.Obj("From", p.SDWord(1)))), 0x00FA0020,
       kAccessor, "EnsureUnitIsValid", 125, missing(u"To")},
      {"Between without From",
       match(s.SDWord(3), with(p.SDWord(0), "Between", p.Obj("To", p.SDWord(1)))), 0x00FA0020,
       kAccessor, "EnsureUnitIsValid", 125, missing(u"From")},
      {"Between without either: To is missed first",
       match(s.SDWord(3), with(p.SDWord(0), "Between", p.Obj())), 0x00FA0020, kAccessor,
       "EnsureUnitIsValid", 125, missing(u"To")},
      {"Between with a scalar operand",
       match(s.SDWord(3), with(p.SDWord(0), "Between", p.SDWord(1))), 0x00FA0020, kAccessor,
       "EnsureUnitIsValid", 125, missing(u"To")},
      {"Between errs even for a source of another type than the range",
       match(s.Str(u"x"),
             with(p.Str(u""), "Between", p.Obj("From", p.SDWord(1), "To", p.SQWord(5)))),
       0x00FA000E, kMatch, "ValidateBetweenPattern", 60, invalidRange},
      {"Like with a non-string operand", match(s.Str(u"x"), with(p.Str(u""), "Like", p.SDWord(1))),
       0x00FA000E, kMatch, "ValidateLikePattern", 144, invalidOperand},
      {"Like with a non-string operand on another source type",
       match(s.SDWord(1), with(p.SDWord(0), "Like", p.Nil())), 0x00FA000E, kMatch,
       "ValidateLikePattern", 144, invalidOperand},
      {"DirectRelative with a non-string operand",
       match(s.Str(u"x"), with(p.Str(u""), "DirectRelative", p.Arr())), 0x00FA000E, kMatch,
       "DirectRelativePattern", 201, invalidOperand},
      {"HasIntersection on a non-array source",
       match(s.SDWord(1), with(p.SDWord(0), "HasIntersection", p.Arr())), 0x00FA000E, kMatch,
       "HasIntersectionPattern", 264, invalidOperand},
      {"HasIntersection with a non-array operand",
       match(s.Arr(), with(p.Arr(), "HasIntersection", p.SDWord(1))), 0x00FA000E, kMatch,
       "HasIntersectionPattern", 267, invalidOperand},
      {"an unknown operator", match(s.SDWord(1), with(p.SDWord(0), "Foo", p.Nil())), 0x00FA000E,
       kMatch, "GetPatternByName", 312, unknown(u"Foo")},
      {"operator names are case-sensitive",
       match(s.SDWord(1), with(p.SDWord(0), "less", p.SDWord(2))), 0x00FA000E, kMatch,
       "GetPatternByName", 312, unknown(u"less")},
      {"an unknown operator in a sub-pattern",
       match(s.Obj("a", s.SDWord(1)), p.Obj("a", with(p.SDWord(0), "Foo", p.Nil()))), 0x00FA000E,
       kMatch, "GetPatternByName", 312, unknown(u"Foo")},
      {"an unknown operator inside Not",
       match(s.SDWord(1), with(p.SDWord(0), "Not", with(p.SDWord(0), "Bar", p.Nil()))), 0x00FA000E,
       kMatch, "GetPatternByName", 312, unknown(u"Bar")},
      {"an unknown operator inside an Or alternative",
       match(s.SDWord(1),
             with(p.SDWord(0), "Or", p.Arr(p.SDWord(2), with(p.SDWord(0), "Baz", p.Nil())))),
       0x00FA000E, kMatch, "GetPatternByName", 312, unknown(u"Baz")},
      {"GetPatternByName of an unknown name", [] { Por::Util::GetPatternByName("Unknown"); },
       0x00FA000E, kMatch, "GetPatternByName", 312, unknown(u"Unknown")},
  };
  for (const ErrorCase& row : cases) {
    SCOPED_TRACE(row.description);
    const Caught caught = CatchError(row.action);
    // The checks below read the caught error, which means nothing if the action did not throw.
    ASSERT_TRUE(caught.thrown);
    EXPECT_TRUE(caught.moduleError) << "not thrown as Por::ModuleError";
    EXPECT_EQ(caught.error.GetCode(), row.code);
    EXPECT_TRUE(HasTag(caught.error, row.file, row.function, row.line));
    // Both texts come from the same catalogue, so two empty ones would compare equal; this rules
    // that out.
    EXPECT_FALSE(row.message.empty());
    EXPECT_EQ(caught.error.GetMessage(), row.message);
  }
}

TEST(PatternTest, TraitAndTypeQueries) {
  for (Por::Construction::UnitFactory* factory : {&AddonFactory(), &HostFactory()}) {
    const Maker make(*factory);
    const UnitPtr plain = make.SDWord(1);
    // One array with two traits serves most queries: Is holds a string, and Searchable holds nil.
    const UnitPtr marked =
        make.WithTrait(make.WithTrait(make.Arr(), "Is", make.Str(u"a")), "Searchable", make.Nil());
    EXPECT_FALSE(Por::Util::HasTraits(*plain));
    EXPECT_TRUE(Por::Util::HasTraits(*marked));
    EXPECT_TRUE(Por::Util::HasTrait(*marked, "Is"));
    // Trait names are compared with their case.
    EXPECT_FALSE(Por::Util::HasTrait(*marked, "is"));
    EXPECT_TRUE(Por::Util::HasTraitWithValue(*marked, "Is", *make.Str(u"a")));
    EXPECT_FALSE(Por::Util::HasTraitWithValue(*marked, "Is", *make.Str(u"b")));
    // Searchable is present, but its value is nil, and nil does not equal the number 0.
    EXPECT_FALSE(Por::Util::HasTraitWithValue(*marked, "Searchable", *make.SDWord(0)));
    EXPECT_TRUE(Por::Util::HasSameValueType(*plain, *make.SDWord(7)));
    // Signed and unsigned numbers of the same width name are different value types.
    EXPECT_FALSE(Por::Util::HasSameValueType(*plain, *make.DWord(1)));
    EXPECT_TRUE(Por::Util::IsArrayUnit(*marked));
    EXPECT_FALSE(Por::Util::IsArrayUnit(*plain));
    EXPECT_TRUE(Por::Util::IsCompositeUnit(*make.Obj()));
    EXPECT_FALSE(Por::Util::IsCompositeUnit(*marked));
    EXPECT_TRUE(Por::Util::IsSearchableArray(*marked));
    EXPECT_FALSE(Por::Util::IsSearchableArray(*make.Arr()));
    // Being searchable takes both an array and the trait. The line before lacks the trait, this
    // one lacks the array.
    EXPECT_FALSE(
        Por::Util::IsSearchableArray(*make.WithTrait(make.Str(u""), "Searchable", make.Nil())));
  }
}

// Runs `body` on a thread with a 1 MiB stack and waits for it.
void RunOnOneMebibyteStack(const std::function<void()>& body) {
  // The ASSERT macros return from this helper only, so after a failed thread call the caller goes
  // on with whatever its variables held.
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  // The size is read when the thread is created, so it must be set before that. 1 << 20 is 1048576
  // bytes.
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 1 << 20), 0);
  pthread_t thread;
  // pthread_create wants a plain function and a void pointer. The lambda captures nothing, so it
  // converts to a function pointer, and `body` is passed by address; it stays alive because this
  // function joins the thread before it returns. The const is cast away for the call and restored
  // inside.
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* raw) -> void* {
                  (*static_cast<const std::function<void()>*>(raw))();
                  return nullptr;
                },
                const_cast<std::function<void()>*>(&body)),
            0);
  // A running thread does not depend on the attributes it was created with, so they can go before
  // the join.
  pthread_attr_destroy(&attributes);
  // The join also makes what the body wrote visible to the caller, so the results need no lock.
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

// 1048576 bytes over 100000 levels leave about 10 bytes a level, less than a stack frame takes, so
// a walk that recursed once per level would overflow. The number must stay even, or the chain of
// Not would give the opposite answer.
constexpr int kDeepLevels = 100000;

TEST(PatternTest, DeepPatternsMatchOnAOneMebibyteStack) {
  // Starts at the opposite of the expected answer, so a body that did not run cannot pass as a
  // match.
  bool nested = false;
  bool notNot = true;
  bool deepFailure = true;
  RunOnOneMebibyteStack([&] {
    // Composite chains: {p: {p: ... 7}} against the same shape, with a
    // "Like" at the bottom of the pattern; once matching, once not.
    const Maker s(AddonFactory());
    const Maker p(HostFactory());
    // The chains grow from the innermost unit outwards, and each turn of the loop moves the chain
    // so far into a new composite, so building needs no recursion.
    UnitPtr source = s.Str(u"deep");
    UnitPtr pattern = p.WithTrait(p.Str(u""), "Like", p.Str(u"d%p"));
    // Differs from the source in the innermost string alone, so the mismatch is found only after
    // the walk has gone down all levels.
    UnitPtr failing = p.Str(u"shallow");
    for (int level = 0; level < kDeepLevels; ++level) {
      source = s.Obj("p", std::move(source));
      pattern = p.Obj("p", std::move(pattern));
      failing = p.Obj("p", std::move(failing));
    }
    nested = Por::Util::MatchPattern(*source, *pattern);
    deepFailure = Por::Util::MatchPattern(*source, *failing);

    // Not of Not of ... of 5, an even number of times, against 5.
    UnitPtr negations = p.SDWord(5);
    // Each Not sits on a number, the source's type, so no level is refused for its type. The
    // innermost 5 matches, and 100000 reversals bring the answer back to true.
    for (int level = 0; level < kDeepLevels; ++level) {
      negations = p.WithTrait(p.SDWord(0), "Not", std::move(negations));
    }
    notNot = Por::Util::MatchPattern(*s.SDWord(5), *negations);

    // Each link owns the next one, so the chains are handed over to be taken apart here instead of
    // going out of scope 100000 levels deep.
    Por::Testing::DismantleChain(std::move(source));
    Por::Testing::DismantleChain(std::move(pattern));
    Por::Testing::DismantleChain(std::move(failing));
    Por::Testing::DismantleChain(std::move(negations));
  });
  EXPECT_TRUE(nested);
  EXPECT_FALSE(deepFailure);
  EXPECT_TRUE(notNot) << "an even number of Not";
}

}  // namespace
