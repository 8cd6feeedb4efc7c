// Matching units: patterns, trait and type queries, array inclusion and
// member lookup in composites and key-value arrays.
//
// ## Patterns
//
// A pattern is an ordinary unit that states conditions on another unit, the
// source. Its value type and structure mirror the source; each trait of a
// pattern unit applies one operator, named by the trait's name, with the
// trait's unit as operand; the properties of a composite pattern are
// sub-patterns for the same-named properties of the source:
//
//   // Matches a composite whose sdword "Age" lies in [18, 65] and whose
//   // string "Name" starts with "A"; other properties are free.
//   Por::UnitPtr pattern = factory.CreateComposite();
//   Por::UnitPtr age = factory.CreateSDWord(0);   // value ignored: it has traits
//   age->GetTraits().Add(factory.CreateTrait("GreaterEqual", factory.CreateSDWord(18)));
//   age->GetTraits().Add(factory.CreateTrait("LessEqual", factory.CreateSDWord(65)));
//   Por::UnitPtr name = factory.CreateString(u"", 0);
//   name->GetTraits().Add(factory.CreateTrait("Like", factory.CreateString(u"A%", 2)));
//   ... set "Age" and "Name" on the pattern's composite ...
//   if (Por::Util::MatchPattern(source, *pattern)) ...
//
// MatchPattern(source, pattern):
//   1. a nil pattern without traits matches every source;
//   2. a source of another value type than the pattern never matches, so an
//      operator only ever sees sources of the pattern's type;
//   3. a pattern with traits matches when every operator holds, tried in
//      the traits' order up to the first that fails (the pattern's own value
//      is then not looked at); a pattern without traits that is not a
//      composite matches a source with an equal value (AreValuesEqual);
//   4. a composite pattern further needs, for each of its properties in
//      order, a source property of that name matching it.
//
// The twenty operators (operand = the trait's unit; "order" is CompareUnits,
// values then traits; "same type" is HasSameValueType(source, operand)):
//
//   AnyValue              always true
//   EqualValue            AreValuesEqual(source, operand)
//   Less, LessEqual       same type and the source orders before (does not
//   Greater, GreaterEqual   order after) / after (not before) the operand
//   Between               operand {From, To} (a composite or a key-value
//                         array): From <= source <= To; From and To of one
//                         type, else an error; a source of another type than
//                         To: false
//   In, ValueIn           the operand array holds the source (AreUnitsEqual /
//                         AreValuesEqual)
//   IncludedInArray,      the source array holds the operand (same
//   ValueIncludedInArray  equalities)
//   HasIntersection       source and operand arrays (else an error) share a
//                         value
//   Like                  the operand string (else an error) is a wildcard
//                         (LikeMatch) matching the source string, or some
//                         string element of a source array that carries the
//                         trait "Searchable"
//   DirectRelative        the operand string (else an error) is a prefix of
//                         the source string (equal texts included)
//   Not                   MatchPattern(source, operand) fails
//   Or                    the operand is an array of patterns and one of them
//                         matches, tried in order; an empty or non-array
//                         operand is true
//   Is, PrimaryKey,       the source has a trait of that name whose value
//   ForeignKey            equals the operand's (HasTraitWithValue)
//   Source                the source has a trait "Source": any, when the
//                         operand carries the trait "AnyValue", else one
//                         whose value equals the operand's
//
// Failures throw Por::ModuleError:
//   0x00FA000E  a trait names no operator (message: the name), "Between"
//               with From and To of different types, "Like" or
//               "DirectRelative" with a non-string operand, "HasIntersection"
//               with a non-array source or operand; line tags in
//               common/por/unit_match
//   0x00FA0020  a "Between" operand lacks "To" or "From" (message: the name;
//               "To" is looked for first); const_data_accessor.h
// Errors of the units' own implementations pass through. A failure ends the
// whole match; matching only reads, so nothing is changed.
//
// Depth: MatchPattern keeps its pending sub-patterns (composite properties,
// "Not" and "Or" operands) on the heap, not on the call stack, so patterns of
// any depth match on small thread stacks. The operators themselves compare
// operands with the deep algorithms of compare.h and equality.h.
//
// Cost: a few small heap vectors per call; the operator table is a constant
// sorted array searched by binary search.
//
// ## Lookups
//
//   if (Por::Util::IsIncludedInArray(list, wanted)) ...        // AreUnitsEqual
//   if (Por::Util::IsValueIncludedInArray(list, wanted)) ...   // AreValuesEqual
//   const Por::View::Unit* member = Por::Util::FindMember(&unit, "Values");
//
// These and the trait and type queries are lenient: a unit of an unexpected
// type answers false or null, never a type mismatch. Returned pointers are
// borrowed from the unit.
//
// Everything here reads units through their interfaces only (units of any
// factory, mixed trees included), takes no locks and may run on any thread
// while nobody changes the units.
#ifndef COMMON_POR_UNIT_MATCH_H_
#define COMMON_POR_UNIT_MATCH_H_

#include "common/por/like_match.h"
#include "common/por/property_name.h"
#include "common/por/unit_fwd.h"

namespace Por::Util {

// True when some element of the array unit `array` is AreUnitsEqual to
// `unit` (values and traits); false when `array` is not an array.
bool IsIncludedInArray(const View::Unit& array, const View::Unit& unit);

// True when some element of the array unit `array` is AreValuesEqual to
// `unit` (traits ignored); false when `array` is not an array.
bool IsValueIncludedInArray(const View::Unit& array, const View::Unit& unit);

// Looks `name` up in `unit` (may be null: the answer is null):
// - composite: the unit of the property `name`, or null;
// - array, read as a key-value list: the first element that is a composite
//   whose property "first" reads as text (UTF-16 converted to UTF-8; a
//   non-string "first" reads as the empty text) exactly equal to `name`
//   decides: the answer is the unit of its property "second", or null when
//   it has none (later elements are not looked at). Other elements are
//   skipped;
// - any other type: null.
const View::Unit* FindMember(const View::Unit* unit, const PropertyName& name);

// True when `unit` has at least one trait.
bool HasTraits(const View::Unit& unit);

// True when `unit` has a trait named `name`.
bool HasTrait(const View::Unit& unit, const PropertyName& name);

// True when `unit` has a trait named `name` whose unit's value equals
// `value`'s (AreValuesEqual: traits of the two are not compared).
bool HasTraitWithValue(const View::Unit& unit, const PropertyName& name, const View::Unit& value);

// True when the two units hold values of the same type (GetValueTypeIndex).
bool HasSameValueType(const View::Unit& left, const View::Unit& right);

// True when `unit` holds an array (type index 15) / a composite (16).
bool IsArrayUnit(const View::Unit& unit);
bool IsCompositeUnit(const View::Unit& unit);

// True when `unit` is an array with a trait named "Searchable", whose
// string elements "Like" searches.
bool IsSearchableArray(const View::Unit& unit);

// An operator of the pattern language: true when `source` satisfies the
// operator with `operand`. May throw Por::ModuleError 0x00FA000E or
// 0x00FA0020 for a bad operand (above).
using PatternFunction = bool (*)(const View::Unit& source, const View::Unit& operand);

// Returns the operator named `name` (byte-exact, case-sensitive). An unknown
// name throws Por::ModuleError 0x00FA000E ("GetPatternByName", message
// formatted with the name). The functions stay valid while the library is
// loaded.
PatternFunction GetPatternByName(const PropertyName& name);

// True when `source` satisfies `pattern` (above). Throws Por::ModuleError
// for a bad pattern met on the way (above).
bool MatchPattern(const View::Unit& source, const View::Unit& pattern);

}  // namespace Por::Util

#endif  // COMMON_POR_UNIT_MATCH_H_
